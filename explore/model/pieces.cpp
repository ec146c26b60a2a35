#include "explore/model/pieces.h"

#include <algorithm>
#include <map>

namespace race_model {

bool pieceOfStep(std::string const& before, std::string const& after, int worker,
                 PieceSeen& piece) {
  if (after == before) {
    return false;
  }
  bool const extends = !before.empty() && after.size() > before.size() &&
                       after.compare(0, before.size(), before) == 0;
  piece = PieceSeen{extends ? after.substr(before.size()) : after, worker, extends};
  return !piece.text.empty();
}

namespace {

// The longest pieces first, so that a text is read with as few pieces as it can be.
std::vector<TextPiece> longestFirst(std::vector<TextPiece> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(), [](TextPiece const& a, TextPiece const& b) {
    return a.text.size() > b.text.size();
  });
  return pieces;
}

// The pieces that make up `text`, in order, or none if it is not made of them; found by
// trying each way from the end back, so that the first way found is the one with the longest
// pieces first.
bool split(std::string const& text, std::vector<TextPiece> const& pieces,
           std::vector<TextPiece const*>& found) {
  std::vector<int> next(text.size() + 1, -1);  // at each position, the piece that goes on
  std::vector<bool> done(text.size() + 1, false);
  done[text.size()] = true;
  for (std::size_t at = text.size(); at-- > 0;) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string const& piece = pieces[i].text;
      if (at + piece.size() <= text.size() && done[at + piece.size()] &&
          text.compare(at, piece.size(), piece) == 0) {
        next[at] = static_cast<int>(i);
        done[at] = true;
        break;
      }
    }
  }
  if (text.empty() || !done[0]) {
    return false;
  }
  found.clear();
  for (std::size_t at = 0; at < text.size(); at += pieces[next[at]].text.size()) {
    found.push_back(&pieces[next[at]]);
  }
  return true;
}

}  // namespace

std::vector<TextPiece> namedPieces(std::set<PieceSeen> const& seen) {
  std::vector<TextPiece> pieces;
  std::map<std::pair<bool, int>, int> counts;
  std::set<std::pair<bool, std::string>> named;
  for (PieceSeen const& piece : seen) {  // appended last, by worker, then text
    if (!named.insert({piece.appended, piece.text}).second) {
      continue;
    }
    int const count = ++counts[{piece.appended, piece.worker}];
    std::string label = (piece.appended ? "a" : "C") + std::to_string(piece.worker);
    if (count > 1) {
      label += "." + std::to_string(count);
    }
    pieces.push_back(TextPiece{label, piece.text, piece.worker, piece.appended});
  }
  // A text put in that is itself made of other pieces adds no name of its own.
  std::vector<TextPiece> kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::vector<TextPiece> others;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      if (j != i && pieces[j].text != pieces[i].text) {
        others.push_back(pieces[j]);
      }
    }
    std::vector<TextPiece const*> found;
    std::vector<TextPiece> const sorted = longestFirst(others);
    if (pieces[i].appended || !split(pieces[i].text, sorted, found)) {
      kept.push_back(pieces[i]);
    }
  }
  return kept;
}

std::string abbreviated(std::string const& text, std::vector<TextPiece> const& pieces) {
  std::vector<TextPiece> const sorted = longestFirst(pieces);
  std::vector<TextPiece const*> found;
  if (!split(text, sorted, found)) {
    return text.empty() ? "\"\"" : "\"" + quotedText(text) + "\"";
  }
  std::string shortText;
  for (TextPiece const* piece : found) {
    shortText += (shortText.empty() ? "" : " ") + piece->label;
  }
  return shortText;
}

std::string quotedText(std::string const& text) {
  static char const digits[] = "0123456789abcdef";
  std::string shown;
  for (char c : text) {
    auto const byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\\' || c == '"') {
      shown += std::string("\\") + c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace race_model
