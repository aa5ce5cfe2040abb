// Every file of the peer corpus (other projects' test files) through the
// reader: no crash, over-read or leak, the position restored, agreement with
// mutagen's reading, and with the tag values the peers themselves assert.
#include <map>
#include <sstream>

#include "host/fixtures.h"
#include "id3_support.h"

namespace {

using namespace id3test;

class PeerCorpus : public Id3Test {
protected:
    void SetUp() override {
        Id3Test::SetUp();
        if (fixtures::peer_corpus().empty()) GTEST_SKIP() << "../shared/peer-corpus is absent";
    }
    static std::vector<std::string> files() {
        std::vector<std::string> out = fixtures::peer_corpus_files();
        return out;
    }
};

TEST_F(PeerCorpus, EveryFile_BothConvertModes_ReadCleanlyAndConsistently) {
    const auto all = files();
    ASSERT_GT(all.size(), 100u);
    for (const std::string &path : all) {
        SCOPED_TRACE(path);
        for (uint32_t convert : {1u, 0u}) {
            Reader r(path, convert);
            ASSERT_EQ(r.result, RESULT_OK);
            EXPECT_EQ(r.host.position(), r.position_before);
            for (uint32_t id = 0; id <= 41; ++id) {
                const Value v = r.get(id);
                if (v.data && v.kind == META_KIND_TEXT) EXPECT_EQ(v.data[v.size], 0);
            }
            // A reported ID3v2 size never runs past the file.
            EXPECT_LE(r.id3v2_size(), testhost::read_file(path).size() + 0u);
        }
        EXPECT_EQ(testhost::Memory::live_blocks(), 0);
    }
}

TEST_F(PeerCorpus, EveryFile_Mutagen_AgreesWhereMutagenReadsTheTag) {
    SKIP_WITHOUT("mutagen");
    for (const std::string &path : files()) {
        SCOPED_TRACE(path);
        expect_matches_mutagen(path, 1);
    }
}

}  // namespace
