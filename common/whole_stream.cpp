/*
 * Gathers 64 KiB pieces until one comes empty; on failure `content` keeps those already read.
 */
#include "whole_stream.h"

bool readWholeStream(std::istream& in, std::string& content) {
  content.clear();
  char piece[64 * 1024];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    content.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  return !in.bad();
}
