// A set of names that compare as MRVSameName compares them (8-bit text,
// upper-cased by the code page), and the free name for one already taken:
// "name_1", "name_2", ... the first one not in the set. Lists of columns and
// aliases are made unique with it in about one step a name, however many
// repeat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace veltrane {

class TMRVNameSet {
 public:
  bool Contains(std::string_view name) const { return FNames.count(Key(name)) > 0; }
  void Add(std::string_view name) { FNames.insert(Key(name)); }
  // `base` when it is free, else `base` + "_" + the smallest k from 1 that
  // gives a free name (names are never taken out, so the search for a base
  // goes on where its last one stopped). The name is not added.
  std::string FreeName(std::string_view base);

 private:
  static std::string Key(std::string_view name);
  std::unordered_set<std::string> FNames;
  std::unordered_map<std::string, int32_t> FNextNo;
};

}  // namespace veltrane
