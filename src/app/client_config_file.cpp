/*
 * Reads and writes the XML configuration with pugixml. LoadConfigBytes builds a new window state
 * and a list of sessions from the SYS and OBJ elements aside; only when everything has parsed does
 * it clear the manager and move them in. A ConfigError thrown by the helpers becomes the result's
 * error text. LoadConfigFile reads the file first, prefixes the path to errors and records the
 * outcome with NoteConfigLoad. SaveConfigBytes writes the reverse layout (ROOT, SYS, OBJ with
 * numbered IOSERVER children) as UTF-16LE, and SaveConfigFile hands those bytes to
 * WriteConfigFile.
 */
#include "app/client_config_file.h"

#include <memory>
#include <pugixml.hpp>
#include <string_view>

#include "config/config_error.h"
#include "config/config_limits.h"
#include "config/decimal.h"
#include "config/delimited_list.h"
#include "config/xml_string_writer.h"
#include "tunnel/client_mgr.h"

namespace murvik {

namespace {

// Messages read like "OBJ: missing element IOSERVER2".
[[noreturn]] void Fail(const std::string& where, const std::string& why) { throw ConfigError(where + ": " + why); }

// The attribute is required: a missing or non-decimal value throws, naming where it was read.
std::int32_t IntAttr(const pugi::xml_node& node, const char* name, const std::string& where) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) Fail(where, "missing attribute " + std::string(name));
  std::int32_t v = 0;
  if (!ParseDecimalInt32(a.value(), &v))
    Fail(where, "attribute " + std::string(name) + " " + QuoteValue(a.value()) + " is not a decimal integer");
  return v;
}

// A list attribute, refused before it is split: every empty item costs a string.
std::string_view ListText(const pugi::xml_attribute& a, const std::string& where) {
  // The view points into the parsed document and lives only as long as it does.
  const std::string_view text = a.value();
  if (!limits::FitsLength(text, limits::kMaxListTextLength))
    Fail(where, "attribute " + std::string(a.name()) + " is longer than " + std::to_string(limits::kMaxListTextLength) +
                    " characters");
  return text;
}

// Absent means false. The value is lowercased in ASCII, so "TRUE" and "True" pass, while anything
// else, such as "yes", throws.
bool BoolAttr(const pugi::xml_node& node, const char* name, const std::string& where) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return false;
  std::string v = a.value();
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (v == "true") return true;
  if (v == "false") return false;
  Fail(where, "attribute " + std::string(name) + " " + QuoteValue(a.value()) + " is neither true nor false");
}

}  // namespace

ConfigLoadResult LoadConfigBytes(const std::string& bytes, TClientMgr& mgr, TMainWindowState& state) {
  ConfigLoadResult result;
  pugi::xml_document doc;
  // encoding_auto lets the UTF-16 byte-order mark that saving writes be detected.
  pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  // A parse failure returns before the manager or the state is touched.
  if (!parsed) {
    result.error = std::string("the configuration is not well-formed XML: ") + parsed.description() + " at offset " +
                   std::to_string(parsed.offset);
    return result;
  }
  pugi::xml_node root = doc.document_element();  // its name is not examined

  // Everything is built aside and only handed over when the whole file has been read.
  TMainWindowState next;
  std::vector<std::unique_ptr<TClient>> sessions;
  try {
    if (pugi::xml_node sys = root.child("SYS")) next.AUTOCONNECT = BoolAttr(sys, "AUTOCONNECT", "SYS");
    if (pugi::xml_node obj = root.child("OBJ")) {
      // COUNT is required once OBJ exists and must lie in 0..kMaxModules.
      const std::int32_t count = IntAttr(obj, "COUNT", "OBJ");
      if (count < 0) Fail("OBJ", "COUNT " + std::to_string(count) + " is not a count");
      if (count > limits::kMaxModules)
        Fail("OBJ", "attribute COUNT " + std::to_string(count) + " is more than the " +
                        std::to_string(limits::kMaxModules) + " modules a configuration may hold");
      for (std::int32_t n = 0; n < count; ++n) {
        // Modules are found by name, IOSERVER0 up to COUNT-1. Their order in the file does not
        // matter, and extra elements are ignored.
        const std::string name = "IOSERVER" + std::to_string(n);
        pugi::xml_node element = obj.child(name.c_str());
        if (!element) Fail("OBJ", "missing element " + name);
        std::int32_t model = 0;
        // MODEL, when present, overrides MODEL2: 3 becomes model 0, 4 becomes model 1, and any
        // other code ends the load flagged unsupportedModel. Without MODEL, MODEL2 is required and
        // used as is.
        if (element.attribute("MODEL")) {
          const std::int32_t code = IntAttr(element, "MODEL", name);
          if (code == 3) {
            model = 0;
          } else if (code == 4) {
            model = 1;
          } else {
            // This returns directly rather than throwing, so LoadConfigFile leaves this fixed text
            // without the path prefix.
            result.error = kUnsupportedModelText;
            result.unsupportedModel = true;
            return result;
          }
        } else {
          model = IntAttr(element, "MODEL2", name);
        }
        // CreateIOServer answers null for a model it does not know; that failure names MODEL2 even
        // when the model came from MODEL.
        std::unique_ptr<TClient> session = TClientMgr::CreateIOServer(model);
        if (!session) Fail(name, "MODEL2 " + std::to_string(model) + " is not a known model");
        session->LoadConfig(element);
        sessions.push_back(std::move(session));
      }
      if (pugi::xml_attribute open = obj.attribute("OPENLIST")) {
        next.openList = ReadDelimitedText(ListText(open, "OBJ"), ';');
      } else {
        // No list kept: every module counts as open.
        std::string all;
        // Builds "A;B;" from serial numbers A and B, then splits it like a stored list.
        for (const auto& s : sessions) all += s->SN + ";";
        next.openList = ReadDelimitedText(all, ';');
      }
      // Without GROUPLIST, the group list keeps its default.
      if (pugi::xml_attribute groups = obj.attribute("GROUPLIST"))
        next.groupList = ReadDelimitedText(ListText(groups, "OBJ"), ';');
    }
  } catch (const ConfigError& e) {
    result.error = e.what();
    return result;
  }

  // Only reached after all parsing: the old sessions go, the new ones are added in file order, and
  // the state is replaced.
  mgr.Clear();
  for (auto& s : sessions) mgr.Add(std::move(s));
  state = std::move(next);
  result.status = ConfigLoadResult::Loaded;
  return result;
}

ConfigLoadResult LoadConfigFile(const std::string& path, TClientMgr& mgr, TMainWindowState& state) {
  std::string bytes;
  // ReadConfigFile may report Missing or Failed; only Loaded bytes are parsed.
  ConfigLoadResult result = ReadConfigFile(path, &bytes);
  if (result.status == ConfigLoadResult::Loaded) {
    result = LoadConfigBytes(bytes, mgr, state);
    if (result.status == ConfigLoadResult::Failed && !result.unsupportedModel)
      result.error = path + ": " + result.error;
  }
  // Called for every outcome, passing whether this path failed to load.
  NoteConfigLoad(path, result.status == ConfigLoadResult::Failed);
  return result;
}

std::string SaveConfigBytes(const TClientMgr& mgr, const TMainWindowState& state) {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  // Matches the encoding the document is saved in below.
  decl.append_attribute("encoding").set_value("UTF-16");

  pugi::xml_node root = doc.append_child("ROOT");
  root.append_child("SYS").append_attribute("AUTOCONNECT").set_value(state.AUTOCONNECT ? "true" : "false");
  pugi::xml_node obj = root.append_child("OBJ");
  // COUNT and the IOSERVER numbering follow the manager's order, as loading expects. Only MODEL2
  // is written, so a module loaded through MODEL 3 is saved as MODEL2 0.
  obj.append_attribute("COUNT").set_value(std::to_string(mgr.Count()).c_str());
  for (int n = 0; n < mgr.Count(); ++n) {
    const TClient* s = mgr.At(n);
    pugi::xml_node element = obj.append_child(("IOSERVER" + std::to_string(n)).c_str());
    element.append_attribute("MODEL2").set_value(std::to_string(s->model).c_str());
    s->SaveConfig(element);
  }
  std::string open;
  // Joined without a trailing separator: ["A","B"] gives "A;B".
  for (std::size_t i = 0; i < state.openList.size(); ++i) open += (i ? ";" : "") + state.openList[i];
  obj.append_attribute("OPENLIST").set_value(open.c_str());
  obj.append_attribute("GROUPLIST").set_value(WriteDelimitedText(state.groupList, ';').c_str());

  std::string bytes;
  XmlStringWriter writer(bytes);
  // Two-space indent, a byte-order mark and UTF-16LE.
  doc.save(writer, "  ", pugi::format_indent | pugi::format_write_bom, pugi::encoding_utf16_le);
  return bytes;
}

bool SaveConfigFile(const std::string& path, const TClientMgr& mgr, const TMainWindowState& state, std::string* error,
                    std::string* info) {
  return WriteConfigFile(path, SaveConfigBytes(mgr, state), error, info);
}

}  // namespace murvik
