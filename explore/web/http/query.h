// A request's query, read strictly: name=value pairs joined by '&', each name once, each
// value with no bare '=', escapes only as %HH, and every decoded byte printable ASCII.
#ifndef RACE_EXPLORE_HTTP_QUERY_H
#define RACE_EXPLORE_HTTP_QUERY_H

#include <map>
#include <string>
#include <vector>

namespace race_http {

class Query {
 public:
  // False, with the reason in `error`, when `encoded` is not such a query or names a
  // parameter outside `known`.
  bool read(std::string const& encoded, std::vector<std::string> const& known, std::string& error);
  bool has(std::string const& name) const { return values_.count(name) != 0; }
  // The value, or `otherwise` when the parameter was not given.
  std::string value(std::string const& name, std::string const& otherwise = "") const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace race_http

#endif
