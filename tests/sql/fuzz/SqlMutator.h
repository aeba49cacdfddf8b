// Mutations of SQL texts for the fuzzer: grammar-aware ones on a statement's
// tokens (drop, duplicate, swap and replace tokens and parenthesised
// subtrees, extreme literals, deep nesting, values of the wrong type,
// parameters) and byte-level ones on the raw text.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace veltrane::test {

class TSqlMutator {
 public:
  // `random` must outlive the mutator.
  explicit TSqlMutator(std::mt19937_64& random) : FRandom(random) {}

  // The text after 1 to `maxSteps` token-level mutations; `other` lends
  // tokens and subtrees to splice in.
  std::string MutateTokens(const std::string& sql, const std::string& other, int maxSteps);
  // The text after 1 to `maxSteps` byte-level mutations.
  std::string MutateBytes(const std::string& sql, int maxSteps);

  // The tokens of a text: words, numbers, quoted texts, bracketed names,
  // operators and punctuation; whitespace and comments dropped.
  static std::vector<std::string> Tokenize(const std::string& sql);

 private:
  int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(FRandom() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  // The end (one past the matching ")") of the subtree that begins at `i`,
  // or i + 1 for a single token.
  static size_t SubtreeEnd(const std::vector<std::string>& t, size_t i);
  size_t RandomSubtree(const std::vector<std::string>& t, size_t& end);
  std::string ExtremeLiteral(bool text);

  std::mt19937_64& FRandom;
};

}  // namespace veltrane::test
