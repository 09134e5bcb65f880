/*
 * Splits command lines into words and quotes single words so they can be joined back into a line.
 */
#include "platform/process.h"

namespace murvik::platform {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // distinguishes an empty quoted word from no word
  bool quoted = false;
  for (char c : commandLine) {
    // A quote toggles grouping and starts a word even mid-text: a"b c"d gives one word ab cd, and
    // "" alone gives an empty word.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      // A run of blanks yields no empty words, since only inWord pushes.
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string QuoteCommandWord(const std::string& word) {
  if (word.find_first_of(" \t") == std::string::npos) return word;
  return "\"" + word + "\"";
}

}  // namespace murvik::platform
