// Output helpers: result-code names and messages, exit codes, JSON and CSV
// text, times, metadata names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace probe {

// Exit codes of mp3probe.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAIL = 1;        // anything else: no library, nothing to extract, a difference found
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_UNREADABLE = 3;  // the host cannot open or read the file
inline constexpr int EXIT_REJECTED = 4;    // the library refuses the file

// The exit code of a run over several files: an unreadable file outweighs a
// rejected one, which outweighs any other failure.
int worst_exit_code(int a, int b);

const char *result_name(int32_t result);
// Why a creation failed, as a sentence fragment naming the code, e.g.
// "not recognised as MPEG audio (RESULT_NOT_RECOGNISED)".
std::string creation_error(int32_t result, int host_errno);
int creation_exit_code(int32_t result);

// Metadata IDs the tool asks for, in display order.
struct MetaField {
    uint32_t id;
    const char *key;    // JSON / CSV name
    const char *label;  // text output
};
const MetaField *meta_fields(size_t &count);
const char *kind_name(uint32_t kind);       // "text", "jpeg", "png", "bmp", "gif", "uint32"
const char *kind_extension(uint32_t kind);  // "jpg", "png", "bmp", "gif", or "" for non-pictures

std::string flags_text(uint32_t flags);     // "whole+discontinuity", "whole+after-skip"
std::string seconds_text(uint64_t us);      // "12.500000"
std::string clock_text(uint64_t us);        // "0:12.500", "1:02:03.004"

bool is_utf8(std::string_view bytes);
// Text for a terminal: UTF-8 as it is, other bytes and control characters as \xNN.
std::string printable(std::string_view bytes);
// Valid UTF-8 for a JSON string: UTF-8 as it is, every other byte read as ISO-8859-1.
std::string utf8_text(std::string_view bytes);
std::string csv_field(std::string_view bytes);
std::string hex(const uint8_t *data, size_t size);

// JSON objects keep their members in the order they were added.
using Json = nlohmann::ordered_json;
// One line of compact JSON.
std::string json_line(const Json &value);

}  // namespace probe
