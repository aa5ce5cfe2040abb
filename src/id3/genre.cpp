// Genres as people read them. ID3 names a genre by its number in the list
// that ID3v1 began with (0 to 79) and Winamp extended (to 191): ID3v1 by its
// genre byte, ID3v2 as a number or as references in parentheses ("(13)",
// "(20)(9)", "(13)Pop", "(RX)" remix, "(CR)" cover), each value of a 2.4
// frame on its own. The names here are the list as mutagen and most
// taggers show it today (Winamp renamed a few, for example 40 from
// "AlternRock" to "Alt. Rock").
#include <cstring>

#include "id3/id3_reader.h"

namespace {

using namespace mp3p;
using namespace mp3p::id3;

constexpr const char *GENRE_LIST[] = {
    /*   0 */ "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk",
    /*   6 */ "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age", "Oldies",
    /*  12 */ "Other", "Pop", "R&B", "Rap", "Reggae", "Rock",
    /*  18 */ "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    /*  24 */ "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    /*  30 */ "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House",
    /*  36 */ "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass",
    /*  42 */ "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    /*  48 */ "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    /*  54 */ "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta Rap",
    /*  60 */ "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret",
    /*  66 */ "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    /*  72 */ "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    /*  78 */ "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    /*  84 */ "Fast-Fusion", "Bebop", "Latin", "Revival", "Celtic", "Bluegrass",
    /*  90 */ "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    /*  96 */ "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    /* 102 */ "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass",
    /* 108 */ "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango",
    /* 114 */ "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    /* 120 */ "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall",
    /* 126 */ "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    /* 132 */ "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    /* 138 */ "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    /* 144 */ "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock",
    /* 150 */ "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo",
    /* 156 */ "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo",
    /* 162 */ "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth",
    /* 168 */ "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic",
    /* 174 */ "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock",
    /* 180 */ "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle",
    /* 186 */ "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient",
};
constexpr uint32_t GENRE_LIST_SIZE = sizeof GENRE_LIST / sizeof GENRE_LIST[0];
static_assert(GENRE_LIST_SIZE == 192);

// Names beyond the list, by their index among the names.
constexpr uint32_t COVER = GENRE_LIST_SIZE, REMIX = COVER + 1, UNKNOWN = REMIX + 1, NAME_COUNT = UNKNOWN + 1;
constexpr const char *OTHER_NAMES[] = {"Cover", "Remix", "Unknown"};

const char *name_at(uint32_t index) { return index < GENRE_LIST_SIZE ? GENRE_LIST[index] : OTHER_NAMES[index - COVER]; }

// A genre number (an ID3v1 byte, a bare number or one in parentheses):
// numbers past the list are "Unknown", as in mutagen.
constexpr uint32_t name_of_number(uint32_t number) { return number < GENRE_LIST_SIZE ? number : UNKNOWN; }

// Only this many values of a frame are read: a genre frame of more is no
// list a person reads.
constexpr uint32_t VALUES_MAX = 64;
// What the join separates names by.
constexpr char SEPARATOR[] = " / ";
constexpr uint32_t SEPARATOR_LEN = sizeof SEPARATOR - 1;

struct Name {
    const char *text;
    uint32_t length;
};

// The names of a genre in order, each once. A name of the list is known by
// its index; free text by its bytes (one per value at most).
class Names {
public:
    explicit Names(Name *room) : names_(room) {}
    void add_index(uint32_t index) {
        const uint32_t bit = 1u << (index % 32);
        if (seen_[index / 32] & bit) return;
        seen_[index / 32] |= bit;
        names_[count_++] = Name{name_at(index), uint32_t(std::strlen(name_at(index)))};
    }
    void add_text(const char *text, uint32_t length) {
        for (uint32_t i = 0; i < NAME_COUNT; ++i) {
            const char *name = name_at(i);
            if (std::strlen(name) == length && std::memcmp(name, text, length) == 0) return add_index(i);
        }
        for (uint32_t i = 0; i < count_; ++i)
            if (names_[i].length == length && std::memcmp(names_[i].text, text, length) == 0) return;
        names_[count_++] = Name{text, length};
    }
    uint32_t count() const { return count_; }
    const Name &operator[](uint32_t i) const { return names_[i]; }

private:
    Name *names_;  // room for NAME_COUNT + VALUES_MAX
    uint32_t count_ = 0;
    uint32_t seen_[(NAME_COUNT + 31) / 32] = {};
};
constexpr uint32_t NAMES_ROOM = NAME_COUNT + VALUES_MAX;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of n digits, or 1000 for any number beyond 999 (leading zeros
// count for nothing: "013" is 13).
uint32_t number_of(const char *s, uint32_t n) {
    uint32_t i = 0;
    while (i < n && s[i] == '0') ++i;
    if (n - i > 3) return 1000;
    uint32_t v = 0;
    for (; i < n; ++i) v = v * 10 + uint32_t(s[i] - '0');
    return v;
}

bool equals(const char *s, uint32_t n, const char *word) { return std::strlen(word) == n && std::memcmp(s, word, n) == 0; }

// A reference at s[at]: "(" digits ")", "(RX)" or "(CR)". Sets the name's
// index and where the reference ends.
bool reference_at(const char *s, uint32_t n, uint32_t at, uint32_t &index, uint32_t &end) {
    if (at >= n || s[at] != '(') return false;
    uint32_t i = at + 1;
    while (i < n && is_digit(s[i])) ++i;
    if (i > at + 1) {
        if (i >= n || s[i] != ')') return false;
        index = name_of_number(number_of(s + at + 1, i - at - 1));
        end = i + 1;
        return true;
    }
    if (n - at < 4 || s[at + 3] != ')') return false;
    if (std::memcmp(s + at + 1, "RX", 2) == 0) {
        index = REMIX;
    } else if (std::memcmp(s + at + 1, "CR", 2) == 0) {
        index = COVER;
    } else {
        return false;
    }
    end = at + 4;
    return true;
}

// The names one value gives:
//   "13", "013"    Pop          a number up to 255 (past the list: Unknown)
//   "RX", "CR"     Remix, Cover
//   "(13)(9)Rock"  Pop, Metal, Rock: references, then the text after them,
//                  unless it repeats one ("(13)Pop" is Pop); "((" escapes
//                  a parenthesis at the start of the text
//   anything else  itself, a larger number included
void add_value(Names &names, const char *s, uint32_t n) {
    if (n == 0) return;
    bool digits = true;
    for (uint32_t i = 0; i < n && digits; ++i) digits = is_digit(s[i]);
    if (digits && number_of(s, n) < 256) return names.add_index(name_of_number(number_of(s, n)));
    if (equals(s, n, "RX")) return names.add_index(REMIX);
    if (equals(s, n, "CR")) return names.add_index(COVER);
    uint32_t at = 0, index = 0, end = 0;
    while (reference_at(s, n, at, index, end)) {
        names.add_index(index);
        at = end;
    }
    if (at == n) return;
    if (n - at >= 2 && s[at] == '(' && s[at + 1] == '(') ++at;
    names.add_text(s + at, n - at);
}

// The names joined by " / "; null when there are none.
char *join(const MemOps &mem, const Names &names) {
    if (names.count() == 0) return nullptr;
    uint64_t length = uint64_t(names.count() - 1) * SEPARATOR_LEN;
    for (uint32_t i = 0; i < names.count(); ++i) length += names[i].length;
    if (length >= UINT32_MAX) return nullptr;
    auto *out = static_cast<char *>(alloc(mem, uint32_t(length) + 1));
    if (!out) return nullptr;
    char *w = out;
    for (uint32_t i = 0; i < names.count(); ++i) {
        if (i) w = static_cast<char *>(std::memcpy(w, SEPARATOR, SEPARATOR_LEN)) + SEPARATOR_LEN;
        w = static_cast<char *>(std::memcpy(w, names[i].text, names[i].length)) + names[i].length;
    }
    *w = '\0';
    return out;
}

// Splits a text frame's data at its terminators (a zero byte in encodings 0
// and 3, a zero unit in the others, on unit boundaries) and decodes each
// value as the frame's whole value would be decoded, into values (at most
// VALUES_MAX of them; count says how many). false when a value that holds
// a whole unit could not be decoded: the memory ran out, and a genre
// without that value would be a wrong one.
bool decode_values(FrameIterator &frame, char **values, uint32_t &count) {
    count = 0;
    const uint32_t head = GetHeadSize(&frame);
    if (head == 0 || frame.frame_size <= head) return true;
    const uint8_t *data = frame.frame_data;
    const uint8_t encoding = data[0];
    const uint8_t *text = data + 1;
    const uint32_t length = frame.frame_size - head - 1;
    const uint32_t unit = (encoding == 0 || encoding == 3) ? 1 : 2;
    uint32_t start = 0;
    const auto add = [&](uint32_t end) {
        if (end - start < unit) return true;  // empty, or an odd last byte alone
        char *value = nullptr;
        decode_text(&frame, encoding, text + start, end - start, &value);
        if (value) values[count++] = value;
        return value != nullptr;
    };
    for (uint32_t i = 0; length - i >= unit && count < VALUES_MAX; i += unit) {
        if (text[i] != 0 || text[i + unit - 1] != 0) continue;
        if (!add(i)) return false;
        start = i + unit;
    }
    // An odd last byte of UTF-16 goes with the last value, which ignores it.
    return count == VALUES_MAX || add(length);
}

}  // namespace

namespace mp3p::id3 {

char *readable_genre(FrameIterator &frame) {
    const MemOps &mem = frame.core->mem_ops;
    // The values first, then room for the names that point into them.
    HostBlock room(mem, uint32_t(VALUES_MAX * sizeof(char *) + NAMES_ROOM * sizeof(Name)));
    if (!room) return nullptr;
    char **values = room.as<char *>();
    Names names(reinterpret_cast<Name *>(values + VALUES_MAX));
    uint32_t count = 0;
    const bool whole = decode_values(frame, values, count);
    for (uint32_t i = 0; whole && i < count; ++i) add_value(names, values[i], uint32_t(std::strlen(values[i])));
    char *out = whole ? join(mem, names) : nullptr;
    for (uint32_t i = 0; i < count; ++i) release(mem, values[i]);
    return out;
}

char *readable_v1_genre(const MemOps &mem, uint8_t number) {
    if (number == V1_NO_GENRE) return nullptr;
    const char *name = name_at(name_of_number(number));
    return dup_bytes(mem, reinterpret_cast<const uint8_t *>(name), uint32_t(std::strlen(name)));
}

}  // namespace mp3p::id3
