#include "explore/report/json_writer.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace race_report {

void JsonWriter::newLine() {
  if (indent_ != 0) {
    out_ += '\n';
    out_.append(empty_.size() * static_cast<std::size_t>(indent_), ' ');
  }
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) {
      out_ += ',';
    }
    empty_.back() = false;
    newLine();
  }
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_ += bracket;
  empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
  bool const wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty) {
    newLine();
  }
  out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  quoted(name);
  out_ += indent_ != 0 ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  quoted(text);
}

void JsonWriter::number(long long value) {
  beforeValue();
  char digits[24];
  out_.append(digits, static_cast<std::size_t>(
                          std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

namespace {

bool needsEscape(char c) {
  auto const byte = static_cast<unsigned char>(c);
  return c == '"' || c == '\\' || byte < 0x20 || byte >= 0x80;
}

// The character of the UTF-8 sequence at text[i], and its length; U+FFFD for one byte that
// begins no valid sequence (overlong forms and surrogates included).
std::pair<char32_t, std::size_t> decodedAt(std::string_view text, std::size_t i) {
  auto const byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char const lead = byte(i);
  std::size_t const length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || i + length > text.size()) {
    return {0xfffd, 1};
  }
  char32_t code = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) {
      return {0xfffd, 1};
    }
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  char32_t const least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return {0xfffd, 1};
  }
  return {code, length};
}

void appendEscaped(std::string& out, unsigned unit) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
  out += escaped;
}

}  // namespace

// Runs of plain characters are copied whole; only what JSON must escape is looked at. The
// text is ASCII throughout: what is not is written as \u escapes, and bytes that are not
// UTF-8 (a program may print any) as U+FFFD, so that the JSON is always valid.
void JsonWriter::quoted(std::string_view text) {
  out_ += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const c = text[i];
    if (!needsEscape(c)) {
      continue;
    }
    out_.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x80) {
          appendEscaped(out_, static_cast<unsigned char>(c));
          break;
        }
        auto const [code, length] = decodedAt(text, i);
        if (code >= 0x10000) {
          appendEscaped(out_, 0xd800 + ((code - 0x10000) >> 10));
          appendEscaped(out_, 0xdc00 + ((code - 0x10000) & 0x3ff));
        } else {
          appendEscaped(out_, code);
        }
        i += length - 1;
        plain = i + 1;
    }
  }
  out_.append(text.data() + plain, text.size() - plain);
  out_ += '"';
}

}  // namespace race_report
