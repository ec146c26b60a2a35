// Parses race-demo's output into blocks and says precisely where it departs from the shape.
#include "common/demo_output.h"

#include <cstring>

namespace demo_output {

// Matches text byte for byte against the fixed texts below. A full output is first checked for
// banner and trailer, then what lies between them is cut into blocks; the first departure ends the
// parse with a message instead of blocks. Shortening walks the same worker texts on its own and
// needs no parse before it.
char const banner[] =
    "\n Demonstrate the Operation of Mult-threaded Code "
    "\n without using synchronized access to shared resources"
    "\n=======================================================\n\n";
char const trailer[] = "\n\n";
char const* const creationTexts[2] = {"\nString created by thread1", "\nString created by thread2"};
char const* const additionTexts[2] = {", added by thread1", ", added by thread2"};

namespace {

// A piece cut off by the end of the text compares unequal, since compare clamps the length. The
// position may equal text.size() but not pass it, or compare throws std::out_of_range.
bool textAt(std::string const& text, std::string::size_type position, char const* piece) {
  return text.compare(position, std::strlen(piece), piece) == 0;
}

// Length of whichever of the two texts stands at `position`, or 0.
std::string::size_type eitherAt(std::string const& text, std::string::size_type position,
                                char const* const (&pieces)[2]) {
  for (char const* piece : pieces) {
    if (textAt(text, position, piece)) {
      return std::strlen(piece);
    }
  }
  // No piece is empty, so 0 can only mean that neither matched.
  return 0;
}

// The 30 characters are counted before newlines are escaped, so the result can be longer.
std::string excerpt(std::string const& text, std::string::size_type position) {
  std::string shown;
  for (char c : text.substr(position, 30)) {
    shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return "\"" + shown + "\"";
}

// Starts from a fresh Parsed, so blocks found before the problem are dropped and valid stays
// false.
Parsed failure(std::string problem) {
  Parsed parsed;
  parsed.problem = std::move(problem);
  return parsed;
}

}  // namespace

// Empty text is valid and gives no blocks.
Parsed parseBlocks(std::string const& text, std::string::size_type offsetForMessages) {
  Parsed parsed;
  std::string::size_type position = 0;
  while (position < text.size()) {
    std::string::size_type const start = position;
    std::string::size_type const creation = eitherAt(text, position, creationTexts);
    if (creation == 0) {
      return failure("at offset " + std::to_string(offsetForMessages + position) +
                     ": expected a creation text, found " + excerpt(text, position));
    }
    position += creation;
    unsigned additions = 0;
    while (std::string::size_type addition = eitherAt(text, position, additionTexts)) {
      position += addition;
      // The fifth addition text fails the parse, and the message gives the offset where its block
      // starts.
      if (++additions > maxAdditionsPerBlock) {
        return failure("at offset " + std::to_string(offsetForMessages + start) +
                       ": a block holds more than " + std::to_string(maxAdditionsPerBlock) +
                       " addition texts");
      }
    }
    parsed.blocks.push_back(text.substr(start, position - start));
  }
  parsed.valid = true;
  return parsed;
}

Parsed parse(std::string const& output) {
  std::string::size_type const bannerLength = std::strlen(banner);
  std::string::size_type const trailerLength = std::strlen(trailer);
  if (!textAt(output, 0, banner)) {
    return failure("does not begin with the banner; begins with " + excerpt(output, 0));
  }
  // The size is tested first because the banner itself ends in "\n\n": a banner alone would pass
  // the trailer test, and the length subtracted below would wrap around.
  if (output.size() < bannerLength + trailerLength ||
      !textAt(output, output.size() - trailerLength, trailer)) {
    return failure("does not end with the trailer \"\\n\\n\" (" + std::to_string(output.size()) +
                   " characters in all)");
  }
  // Passing the banner's length makes offsets in messages count from the start of the whole
  // output.
  return parseBlocks(output.substr(bannerLength, output.size() - bannerLength - trailerLength),
                     bannerLength);
}

std::string abbreviate(std::string const& text) {
  std::string shortText;
  std::string::size_type position = 0;
  while (position < text.size()) {
    std::string::size_type const before = position;
    // Stops at the first match, so each pass takes one piece at most.
    for (int worker = 0; worker < 2 && position == before; ++worker) {
      std::string const number = std::to_string(worker + 1);
      if (textAt(text, position, creationTexts[worker])) {
        shortText += (shortText.empty() ? "C" : " C") + number;
        position += std::strlen(creationTexts[worker]);
      } else if (textAt(text, position, additionTexts[worker])) {
        shortText += (shortText.empty() ? "a" : " a") + number;
        position += std::strlen(additionTexts[worker]);
      }
    }
    // Nothing matched, so the short form built so far is discarded and the whole text returned,
    // its newlines unescaped.
    if (position == before) {
      return "\"" + text + "\"";
    }
  }
  return shortText;
}

}  // namespace demo_output
