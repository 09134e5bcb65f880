#pragma once
// The configuration file as it travels to and from the group account: uploaded as the document's
// text in UTF-8 with CR LF line ends, downloaded as text and saved back as the UTF-16 file.
#include <optional>
#include <string>

namespace murvik {

// The upload body of a configuration file's bytes; nullopt with error when they do not parse.
std::optional<std::string> ConfigUploadText(const std::string& fileBytes, std::string& error);

// The file bytes of a downloaded document; nullopt with error when it does not parse, so the
// file is never replaced by something the program cannot read back.
std::optional<std::string> ConfigFileFromDownload(const std::string& text, std::string& error);

}  // namespace murvik
