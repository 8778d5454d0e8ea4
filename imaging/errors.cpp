/*
 * Builds the texts of the imaging layer's errors. The kind of a CvError picks a fixed prefix or
 * name, and its payload is appended through debug_form, which walks the text one UTF-8 sequence at
 * a time and escapes what would not show plainly.
 */
#include "imaging/errors.h"

#include "imaging/utf8.h"

#include <cstdint>
#include <cstdio>

namespace tovarel {
namespace {

std::string_view prefix_of(CvError::Kind kind) {
  switch (kind) {
  case CvError::Kind::InvalidPath:
    return "invalid path: ";
  case CvError::Kind::EntryNotFound:
    return "EntryNotFound: ";
  case CvError::Kind::UnknownError:
    return "Unknown error: ";
  case CvError::Kind::UnicodeChars:
    return "Non ascii characters found in string: ";
  }
  return "";
}

std::string_view name_of(CvError::Kind kind) {
  switch (kind) {
  case CvError::Kind::InvalidPath:
    return "InvalidPath";
  case CvError::Kind::EntryNotFound:
    return "EntryNotFound";
  case CvError::Kind::UnknownError:
    return "UnknownError";
  case CvError::Kind::UnicodeChars:
    return "UnicodeChars";
  }
  return "";
}

// Decodes the well-formed sequence of `length` bytes at `p`.
std::uint32_t code_point(const unsigned char *p, std::size_t length) {
  if (length == 1)
    return p[0];
  // The shift leaves the lead byte's own bits. For C3 A9 the mask is 0x7F >> 2 = 0x1F, which gives
  // 3, and (3 << 6) | 0x29 is 0xE9.
  std::uint32_t cp = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

// Besides the ordinary controls this counts line and paragraph separators, the byte order mark,
// and zero-width and direction characters, which would be invisible or reorder the message.
bool is_control(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064);
}

} // namespace

std::string CvError::message() const {
  return std::string(prefix_of(kind_)) + debug_form(payload_);
}

std::string CvError::diagnostic() const {
  return std::string(name_of(kind_)) + "(" + debug_form(payload_) + ")";
}

std::string debug_form(std::string_view text) {
  std::string out = "\"";
  char hex[16];
  for (std::size_t pos = 0; pos < text.size();) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data() + pos);
    // The length of the valid sequence at pos, 0 when the byte starts none.
    std::size_t length = 0;
    // The shortest length is tried first, so a match is exactly one character; a longer valid
    // slice could hold several.
    for (std::size_t n = 1; n <= 4 && pos + n <= text.size(); ++n) {
      if (is_valid_utf8(text.substr(pos, n))) {
        length = n;
        break;
      }
    }
    // Only one byte is consumed here, so a valid character right after a bad byte is still read
    // whole.
    if (length == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02X", p[0]);
      out += hex;
      ++pos;
      continue;
    }
    const std::uint32_t cp = code_point(p, length);
    switch (cp) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    default:
      if (is_control(cp)) {
        std::snprintf(hex, sizeof hex, "\\u{%x}", cp);
        out += hex;
      } else {
        out.append(text.substr(pos, length));
      }
    }
    pos += length;
  }
  out += '"';
  return out;
}

Error nul_byte_error(std::size_t position) {
  return Error("nul byte found in provided data at position: " + std::to_string(position));
}

} // namespace tovarel
