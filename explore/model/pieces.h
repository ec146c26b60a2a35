// The texts the workers put into the shared string, in pieces, named as race-explore shows
// them: "C1" for a text worker 1 puts in when it starts the string afresh, "a1" for one it
// appends (a second distinct text of the same kind and worker is "C1.2", "a1.2"). They are
// learned from the steps the workers made, never written down beside their code.
#ifndef RACE_EXPLORE_PIECES_H
#define RACE_EXPLORE_PIECES_H

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace race_model {

struct PieceSeen {
  std::string text;
  int worker;
  bool appended;  // appended to what the string held; otherwise the whole string put in
  bool operator<(PieceSeen const& other) const {
    return std::tie(appended, worker, text) < std::tie(other.appended, other.worker, other.text);
  }
};

// What a step did to the string, as a piece: appended when `after` extends `before`, put in
// when it differs otherwise; nothing when it is unchanged.
bool pieceOfStep(std::string const& before, std::string const& after, int worker, PieceSeen& piece);

struct TextPiece {
  std::string label;
  std::string text;
  int worker;  // the first worker seen to use it
  bool appended;
};

// Named pieces from those seen: a text seen both appended and put in is named for both uses,
// and a text put in that is made of shorter pieces seen is left out.
std::vector<TextPiece> namedPieces(std::set<PieceSeen> const& seen);

// `text` in pieces, "C2 a2 a1 a1"; a text not made of whole pieces comes back quoted, with
// its line breaks as \n.
std::string abbreviated(std::string const& text, std::vector<TextPiece> const& pieces);

// A text for a one-line message or a table: printable characters as they are, the rest
// escaped.
std::string quotedText(std::string const& text);

}  // namespace race_model

#endif
