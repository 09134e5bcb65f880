/*
 * Converts a configuration document between two forms, and both directions go through Parse first,
 * which turns malformed or element-less input into error text. ConfigUploadText takes the file's
 * bytes in whatever encoding pugixml detects and writes them back as indented UTF-8 with CR LF
 * line ends. ConfigFileFromDownload takes such text and writes UTF-16LE with a byte-order mark and
 * a declaration saying UTF-16, the same form SaveConfigBytes writes.
 */
#include "cloud/config_transfer.h"

#include <pugixml.hpp>

#include "config/xml_string_writer.h"

namespace murvik {

namespace {

std::optional<pugi::xml_document> Parse(const std::string& bytes, std::string& error) {
  pugi::xml_document doc;
  const auto parsed =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_auto);
  if (!parsed) {
    error = std::string("not a readable XML document: ") + parsed.description() + " at byte " +
            std::to_string(parsed.offset);
    return std::nullopt;
  }
  if (!doc.document_element()) {
    error = "an XML document without an element";
    return std::nullopt;
  }
  return doc;
}

}  // namespace

std::optional<std::string> ConfigUploadText(const std::string& fileBytes, std::string& error) {
  auto doc = Parse(fileBytes, error);
  if (!doc) return std::nullopt;
  std::string text;
  XmlStringWriter writer(text);
  // The same layout as the file, so a download saves back the same bytes.
  doc->save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  std::string crlf;
  // Reserves one extra byte per sixteen for the inserted CRs, so a 1600-byte text reserves 1700
  // and usually grows without reallocating.
  crlf.reserve(text.size() + text.size() / 16);
  // pugixml ends lines with LF only, so every LF gets a CR put before it.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

std::optional<std::string> ConfigFileFromDownload(const std::string& text, std::string& error) {
  auto doc = Parse(text, error);
  if (!doc) return std::nullopt;
  pugi::xml_node decl = doc->first_child();
  // A document without a declaration gets one with version 1.0 prepended. An existing declaration
  // keeps its version, and its encoding is set to UTF-16 whatever it said before.
  if (decl.type() != pugi::node_declaration) {
    decl = doc->prepend_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
  }
  pugi::xml_attribute encoding = decl.attribute("encoding");
  if (!encoding) encoding = decl.append_attribute("encoding");
  encoding.set_value("UTF-16");
  std::string bytes;
  XmlStringWriter writer(bytes);
  // Two-space indent, BOM and UTF-16LE, matching the declaration just set.
  doc->save(writer, "  ", pugi::format_indent | pugi::format_write_bom, pugi::encoding_utf16_le);
  return bytes;
}

}  // namespace murvik
