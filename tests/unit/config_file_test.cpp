/*
 * Exercises the configuration file reader and writer through their byte-level and file-level entry
 * points. A Doc holds one module's document as editable text pieces; tests change them with
 * Replace or SetAttr, render them with Xml(), and load the result into a fresh TClientMgr and
 * TMainWindowState. The tests check that every field is read, that the exact element tree is
 * written, that save, load and save give identical bytes, and which encodings are accepted. They
 * also cover older attributes such as MODEL and PWD2 and the range checks. A failed load must
 * leave the manager and state as they were, and the next save must move the broken file aside
 * under a .bad name.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "app/client_config_file.h"
#include "config/config_limits.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "tunnel/client_mgr.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"

using namespace murvik;
using platform::Ipv4FromText;

namespace {

// One module of each field set to a value other than its default; tests edit the pieces.
struct Doc {
  // AUTOCONNECT true differs from the false value the writer emits for a fresh state.
  std::string sys = R"(<SYS AUTOCONNECT="true"/>)";
  // GROUPLIST holds &quot; references, so after XML decoding its first item is a quoted list item
  // with a blank inside; COUNT must match the single IOSERVER element Xml() emits.
  std::string obj = R"(COUNT="1" OPENLIST="11111111111;22222222222" GROUPLIST="&quot;my group&quot;;g2")";
  // Bare attributes, placed inside the IOSERVER0 open tag by Xml(); CHCNT 4 matches the four CH
  // elements.
  std::string module =
      R"(MODEL2="0" LOGNAME="login.example" LOGPORT="7251" SN="11111111111" PWD="secret" NAME="pump" GROUP="my group" BRIEF="note" CHCNT="4")";
  // Three COM channels and one NET channel whose NETDEV lists two devices with USE 2 as the
  // selection; unlike module and obj, each entry is a whole element.
  std::string ch[4] = {
      R"(<CH0 TYPE="COM" USE="1" VPORT="COM5" DPORT="COM1" PlcType="2" TransMode="0" BaudRate="19200" ByteSize="7" Parity="1" StopBits="2" Other="2;3"/>)",
      R"(<CH1 TYPE="COM" USE="0" VPORT="COM6" DPORT="COM2" PlcType="4" TransMode="1" BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>)",
      R"(<CH2 TYPE="COM" USE="1" VPORT="COM7" DPORT="COM3" PlcType="1" TransMode="1" BaudRate="4800" ByteSize="8" Parity="0" StopBits="1" Other="x"/>)",
      R"(<CH3 TYPE="NET" USE="0" NETNAME="tap0" IP="10.0.0.1" NETMASK="255.255.0.0" IPMIN="10.0.0.10" IPMAX="10.0.0.20">)"
      R"(<NETDEV COUNT="2" USE="2"><ITEM0 NAME="plc" DESP="S7" IP="10.0.0.11"/><ITEM1 NAME="hmi" DESP="" IP="10.0.0.12"/></NETDEV></CH3>)",
  };
  // Each IDk is a comma-separated entry whose first field is the numeric id; USE names id 7 rather
  // than an index, and ID0's empty third field stays an empty text.
  std::string trans =
      R"(<TRANS COUNT="2" USE="7" ID0="5,east,,relay1.example" ID1="7,west,fast,relay2.example:7250"/>)";

  // Lets a case replace the whole document, for instance with a ROOT that has no SYS or OBJ.
  std::string raw;  // when set, the whole document

  // Returns raw untouched when set, otherwise joins the pieces in document order; the declaration
  // says UTF-16 while the text stays UTF-8 bytes, which the loader accepts as
  // LoadsEitherEncodingAndByteOrderMark shows.
  std::string Xml() const {
    if (!raw.empty()) return raw;
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<ROOT>" + sys + "<OBJ " + obj + "><IOSERVER0 " + module + ">" +
           ch[0] + ch[1] + ch[2] + ch[3] + trans + "</IOSERVER0></OBJ></ROOT>";
  }
};

// Edits only the first occurrence; a missing fragment fails the test, but as a fatal gtest
// assertion inside a void helper it returns from Replace alone and the caller goes on.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// Sets the first attribute `name` of one piece of the document, or adds it at the end.
void SetAttr(std::string& s, const std::string& name, const std::string& value) {
  // The key includes =" so that PWD never matches PWD2.
  const std::string key = name + "=\"";
  // Requiring the start of the piece or a blank before the key keeps NAME from matching inside
  // LOGNAME=" or NETNAME="; in ch[3] this makes NAME resolve to ITEM0's NAME.
  auto at = s.rfind(key, 0) == 0 ? 0 : s.find(" " + key);
  // Appending gives a valid attribute only for pieces holding bare attributes (module, obj); the
  // element pieces in ch and trans are edited only through attributes they already carry.
  if (at == std::string::npos) {
    s += " " + key + value + "\"";
    return;
  }
  // Searches again from the match start, which for a blank-led match skips the blank, then moves
  // past the key to the first character of the value.
  at = s.find(key, at) + key.size();
  // Replaces everything up to the next double quote, so the old value must not contain one.
  s.replace(at, s.find('"', at) - at, value);
}

std::string Repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Builds raw UTF-16 bytes, optionally led by U+FEFF; for example 'A' (0x0041) becomes 41 00 when
// little is true and 00 41 otherwise, and the mark becomes FF FE or FE FF.
std::string Utf16Bytes(const std::string& utf8, bool little, bool bom) {
  std::u16string u = platform::Utf8ToUtf16(utf8);
  if (bom) u.insert(u.begin(), u'\xFEFF');
  std::string out;
  for (char16_t c : u) {
    char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// Reads the bytes as little-endian units; an odd final byte is dropped and a leading U+FEFF is
// kept, which is why the expected text in WritesTheElementTreeInOrder opens with the UTF-8 mark EF
// BB BF.
std::string AsUtf8(const std::string& utf16le) {
  std::u16string u;
  for (std::size_t i = 0; i + 1 < utf16le.size(); i += 2)
    u.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                      (static_cast<unsigned char>(utf16le[i + 1]) << 8)));
  return platform::Utf16ToUtf8(u);
}

ConfigLoadResult Load(const std::string& utf8, TClientMgr& mgr, TMainWindowState& state) {
  return LoadConfigBytes(utf8, mgr, state);
}

std::string ReadAll(const std::string& path) {
  std::string data;
  platform::ReadFile(path, &data);
  return data;
}

// Casts without checking, so i must name a COM channel; in Doc those are 0 to 2, while channel 3
// is the NET one.
TComChanel& Com(TClient& s, int i) { return static_cast<TComChanel&>(*s.channels[static_cast<std::size_t>(i)]); }

}  // namespace

TEST(ConfigFile, LoadsEveryField) {
  TClientMgr mgr;
  TMainWindowState state;
  // A Doc with no edits must load with every field exactly as written.
  ConfigLoadResult r = Load(Doc().Xml(), mgr, state);
  ASSERT_EQ(r.status, ConfigLoadResult::Loaded) << r.error;
  EXPECT_TRUE(state.AUTOCONNECT);
  EXPECT_EQ(state.openList, (std::vector<std::string>{"11111111111", "22222222222"}));
  // Both the &quot; references and the list quoting come off, which leaves the blank inside the
  // group name.
  EXPECT_EQ(state.groupList, (std::vector<std::string>{"my group", "g2"}));
  ASSERT_EQ(mgr.Count(), 1);
  TClient& s = *mgr.At(0);
  // MODEL2 0 is read directly as model 0.
  EXPECT_EQ(s.model, 0);
  EXPECT_EQ(s.LOGNAME, "login.example");
  EXPECT_EQ(s.LOGPORT, 7251);
  EXPECT_EQ(s.SN, "11111111111");
  EXPECT_EQ(s.PWD, "secret");
  EXPECT_EQ(s.NAME, "pump");
  EXPECT_EQ(s.GROUP, "my group");
  EXPECT_EQ(s.BRIEF, "note");
  TComChanel& c0 = Com(s, 0);
  EXPECT_EQ(c0.USE, 1);
  EXPECT_EQ(c0.VPORT, "COM5");
  EXPECT_EQ(c0.DPORT, "COM1");
  EXPECT_EQ(c0.PlcType, 2);
  EXPECT_EQ(c0.TransMode, 0);
  EXPECT_EQ(c0.BaudRate, 19200);
  EXPECT_EQ(c0.ByteSize, 7);
  EXPECT_EQ(c0.Parity, 1);
  EXPECT_EQ(c0.StopBits, 2);
  EXPECT_EQ(c0.Other, "2;3");
  EXPECT_EQ(Com(s, 2).VPORT, "COM7");
  TNetChanel& n = *s.NetChanel();
  EXPECT_EQ(n.USE, 0);
  EXPECT_EQ(n.NETNAME, "tap0");
  EXPECT_EQ(n.IP, Ipv4FromText("10.0.0.1"));
  EXPECT_EQ(n.NETMASK, Ipv4FromText("255.255.0.0"));
  EXPECT_EQ(n.IPMIN, Ipv4FromText("10.0.0.10"));
  EXPECT_EQ(n.IPMAX, Ipv4FromText("10.0.0.20"));
  ASSERT_EQ(s.NetDeviceCount(), 2);
  // NETDEV USE 2 is accepted with two items, while USE 3 is refused in the broken-file test.
  EXPECT_EQ(n.selectedDevice, 2);
  EXPECT_EQ(s.GetNetDevice(0)->name, "plc");
  EXPECT_EQ(s.GetNetDevice(0)->description, "S7");
  EXPECT_EQ(s.GetNetDevice(1)->IP, Ipv4FromText("10.0.0.12"));
  // ID0's empty third field stays empty, and the :7250 suffix in ID1's last field stays part of
  // that text.
  EXPECT_EQ(s.relays, (std::vector<TransServerItem>{{5, "east", "", "relay1.example"},
                                                    {7, "west", "fast", "relay2.example:7250"}}));
  // The selection comes from TRANS USE, matched by id.
  EXPECT_EQ(s.selectedRelayId, 7);
}

TEST(ConfigFile, WritesTheElementTreeInOrder) {
  TClientMgr mgr;
  // A module from CreateIOServer(1) carries the defaults the expected text shows: MODEL2 1, COM
  // ports COM1 to COM3, and the NET channel in use with 192.168.1.x addresses.
  auto s = TClientMgr::CreateIOServer(1);
  s->SN = "12345678901";
  s->NAME = "a&b";
  s->relays = {{3, "t", "", "h"}};
  s->selectedRelayId = 3;
  mgr.Add(std::move(s));
  TMainWindowState state;
  state.openList = {"12345678901", "x y"};
  state.groupList = {"g 1"};
  const std::string bytes = SaveConfigBytes(mgr, state);
  ASSERT_GE(bytes.size(), 2u);
  // The saved file starts with the little-endian UTF-16 byte order mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Each level is indented by two spaces and a blank precedes each />. a&b is escaped to a&amp;b,
  // and the group item with a blank is quoted with its quotes written as &quot;, while OPENLIST
  // writes x y as it stands. TRANS USE carries the selected id 3.
  const std::string expected =
      "\xEF\xBB\xBF"
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<ROOT>\n"
      "  <SYS AUTOCONNECT=\"false\" />\n"
      "  <OBJ COUNT=\"1\" OPENLIST=\"12345678901;x y\" GROUPLIST=\"&quot;g 1&quot;\">\n"
      "    <IOSERVER0 MODEL2=\"1\" LOGNAME=\"\" LOGPORT=\"0\" SN=\"12345678901\" PWD=\"\" NAME=\"a&amp;b\" GROUP=\"\" "
      "BRIEF=\"\" CHCNT=\"4\">\n"
      "      <CH0 TYPE=\"COM\" USE=\"0\" VPORT=\"\" DPORT=\"COM1\" PlcType=\"1\" TransMode=\"1\" BaudRate=\"9600\" "
      "ByteSize=\"8\" Parity=\"2\" StopBits=\"0\" Other=\"\" />\n"
      "      <CH1 TYPE=\"COM\" USE=\"0\" VPORT=\"\" DPORT=\"COM2\" PlcType=\"1\" TransMode=\"1\" BaudRate=\"9600\" "
      "ByteSize=\"8\" Parity=\"2\" StopBits=\"0\" Other=\"\" />\n"
      "      <CH2 TYPE=\"COM\" USE=\"0\" VPORT=\"\" DPORT=\"COM3\" PlcType=\"1\" TransMode=\"1\" BaudRate=\"9600\" "
      "ByteSize=\"8\" Parity=\"2\" StopBits=\"0\" Other=\"\" />\n"
      "      <CH3 TYPE=\"NET\" USE=\"1\" NETNAME=\"\" IP=\"192.168.1.1\" NETMASK=\"255.255.255.0\" "
      "IPMIN=\"192.168.1.10\" IPMAX=\"192.168.1.10\">\n"
      "        <NETDEV COUNT=\"0\" USE=\"0\" />\n"
      "      </CH3>\n"
      "      <TRANS COUNT=\"1\" USE=\"3\" ID0=\"3,t,,h\" />\n"
      "    </IOSERVER0>\n"
      "  </OBJ>\n"
      "</ROOT>\n";
  EXPECT_EQ(AsUtf8(bytes), expected);
}

TEST(ConfigFile, SecondSaveIsByteIdentical) {
  TClientMgr mgr;
  TMainWindowState state;
  ASSERT_EQ(Load(Doc().Xml(), mgr, state).status, ConfigLoadResult::Loaded);
  auto extra = TClientMgr::CreateIOServer(1);
  extra->SN = "22222222222";
  // Mixes CJK text, markup characters, both quote kinds, a tab and a newline; XML attribute
  // normalization turns a literal tab or newline into a blank on reading, so the equality below
  // needs the writer to keep them intact.
  extra->NAME = "名称 <&> \"q\" 'a'\ttab\nline";
  extra->BRIEF = "备注";
  extra->relays = {{1, "r", "n", "a"}};
  mgr.Add(std::move(extra));
  // An item holding the delimiter must be quoted by the writer to come back as one item.
  state.groupList.push_back("x;y");
  const std::string first = SaveConfigBytes(mgr, state);

  TClientMgr mgr2;
  TMainWindowState state2;
  ConfigLoadResult r = LoadConfigBytes(first, mgr2, state2);
  ASSERT_EQ(r.status, ConfigLoadResult::Loaded) << r.error;
  EXPECT_EQ(mgr2.At(1)->NAME, mgr.At(1)->NAME);
  EXPECT_EQ(state2.groupList, state.groupList);
  // Writing the reloaded data must reproduce the first file byte for byte.
  EXPECT_EQ(SaveConfigBytes(mgr2, state2), first);
}

TEST(ConfigFile, ReadsOlderAndSparserFiles) {
  struct Case {
    const char* what;
    std::function<void(Doc&)> edit;
    std::function<void(const TClientMgr&, const TMainWindowState&)> check;
  };
  // Each case edits a Doc and then loads it into a manager that already holds a module and a state
  // with a stale group list, so every check also shows that the load replaced them.
  const Case cases[] = {
      {"MODEL 3 is model 0 and wins over MODEL2",
       [](Doc& d) { Replace(d.module, R"(MODEL2="0")", R"(MODEL="3" MODEL2="1")"); },
       [](const TClientMgr& m, const TMainWindowState& st) {
         // MODEL 3 maps to model 0, and the MODEL2 1 beside it is ignored.
         EXPECT_EQ(m.At(0)->model, 0);
         const std::string saved = AsUtf8(SaveConfigBytes(m, st));
         // Only MODEL2 is written back; the MODEL attribute is dropped.
         EXPECT_NE(saved.find(R"(<IOSERVER0 MODEL2="0" LOGNAME=)"), std::string::npos);
         EXPECT_EQ(saved.find("MODEL="), std::string::npos);
       }},
      {"MODEL 4 is model 1", [](Doc& d) { Replace(d.module, R"(MODEL2="0")", R"(MODEL="4")"); },
       [](const TClientMgr& m, const TMainWindowState&) { EXPECT_EQ(m.At(0)->model, 1); }},
      {"PWD2 wins and is not written back",
       [](Doc& d) { Replace(d.module, R"(PWD="secret")", R"(PWD="old" PWD2="new")"); },
       [](const TClientMgr& m, const TMainWindowState& st) {
         // PWD2 overrides PWD, and the save stores the value under PWD.
         EXPECT_EQ(m.At(0)->PWD, "new");
         const std::string saved = AsUtf8(SaveConfigBytes(m, st));
         EXPECT_NE(saved.find(R"(PWD="new")"), std::string::npos);
         EXPECT_EQ(saved.find("PWD2"), std::string::npos);
       }},
      {"PWD2 alone", [](Doc& d) { Replace(d.module, R"(PWD="secret")", R"(PWD2="only")"); },
       [](const TClientMgr& m, const TMainWindowState&) { EXPECT_EQ(m.At(0)->PWD, "only"); }},
      {"no GROUP", [](Doc& d) { Replace(d.module, R"( GROUP="my group")", ""); },
       [](const TClientMgr& m, const TMainWindowState&) { EXPECT_EQ(m.At(0)->GROUP, ""); }},
      {"ROOT without SYS and OBJ", [](Doc& d) { d.raw = "<ROOT/>"; },
       [](const TClientMgr& m, const TMainWindowState& st) {
         // The stale group and the module added before the load are gone, and AUTOCONNECT falls
         // back to false.
         EXPECT_EQ(m.Count(), 0);
         EXPECT_FALSE(st.AUTOCONNECT);
         EXPECT_TRUE(st.openList.empty());
         EXPECT_TRUE(st.groupList.empty());
       }},
      {"no OPENLIST: every module open, then one empty item",
       [](Doc& d) { Replace(d.obj, R"( OPENLIST="11111111111;22222222222")", ""); },
       [](const TClientMgr&, const TMainWindowState& st) {
         // With one module, the list is its SN followed by one empty item.
         EXPECT_EQ(st.openList, (std::vector<std::string>{"11111111111", ""}));
       }},
      {"no GROUPLIST", [](Doc& d) { Replace(d.obj, R"( GROUPLIST="&quot;my group&quot;;g2")", ""); },
       [](const TClientMgr&, const TMainWindowState& st) { EXPECT_TRUE(st.groupList.empty()); }},
      {"boolean in any case", [](Doc& d) { Replace(d.sys, "true", "TrUe"); },
       [](const TClientMgr&, const TMainWindowState& st) { EXPECT_TRUE(st.AUTOCONNECT); }},
      {"no NETDEV", [](Doc& d) { d.ch[3] = d.ch[3].substr(0, d.ch[3].find("<NETDEV")) + "</CH3>"; },
       [](const TClientMgr& m, const TMainWindowState&) {
         // Without NETDEV there are no devices and the selection is 0.
         EXPECT_EQ(m.At(0)->NetDeviceCount(), 0);
         EXPECT_EQ(m.At(0)->NetChanel()->selectedDevice, 0);
       }},
      {"no TRANS", [](Doc& d) { d.trans.clear(); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // Without TRANS there are no relays and the selection is 0.
         EXPECT_TRUE(m.At(0)->relays.empty());
         EXPECT_EQ(m.At(0)->selectedRelayId, 0);
       }},
      {"TRANS USE naming no listed id", [](Doc& d) { Replace(d.trans, R"(USE="7")", R"(USE="9")"); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // USE 9 matches neither id 5 nor id 7, so the relays stay and the selection drops to 0.
         EXPECT_EQ(m.At(0)->relays.size(), 2u);
         EXPECT_EQ(m.At(0)->selectedRelayId, 0);
       }},
      {"unparsable IP", [](Doc& d) { Replace(d.ch[3], R"(IP="10.0.0.1")", R"(IP="abc")"); },
       [](const TClientMgr& m, const TMainWindowState&) { EXPECT_EQ(m.At(0)->NetChanel()->IP, 0xFFFFFFFFu); }},
      {"unknown TYPE is passed over", [](Doc& d) { Replace(d.ch[1], R"(TYPE="COM")", R"(TYPE="CAN")"); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // CH1 with TYPE CAN is skipped and keeps its default empty VPORT, while CH2 after it
         // still loads.
         EXPECT_EQ(Com(*m.At(0), 1).VPORT, "");
         EXPECT_EQ(Com(*m.At(0), 2).VPORT, "COM7");
       }},
      {"CHCNT below the model's count", [](Doc& d) { Replace(d.module, R"(CHCNT="4")", R"(CHCNT="2")"); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // With CHCNT 2 only CH0 and CH1 are read; CH2 and the NET channel keep their defaults
         // although they are present in the document.
         EXPECT_EQ(Com(*m.At(0), 2).VPORT, "");
         EXPECT_EQ(m.At(0)->NetChanel()->NETNAME, "");
       }},
      {"relay texts with blanks and commas split differently",
       [](Doc& d) { Replace(d.trans, "ID1=\"7,west,fast,relay2.example:7250\"", "ID1=\"7,west side,a,b,c\""); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // An unquoted item ends at a blank, so west side gives the fields west and side, then a;
         // the fields b and c beyond the fourth are not kept.
         EXPECT_EQ(m.At(0)->relays[1], (TransServerItem{7, "west", "side", "a"}));
       }},
      {"relay title with a leading quote still loads",
       [](Doc& d) { Replace(d.trans, "ID1=\"7,west,fast,relay2.example:7250\"", "ID1=\"7,&quot;west,fast,relay\""); },
       [](const TClientMgr& m, const TMainWindowState&) {
         // &quot; puts a quote at the start of the title, and the unterminated quote runs to the
         // end, so the rest of the entry becomes the title and the last two fields are empty; id 7
         // still matches USE.
         EXPECT_EQ(m.At(0)->relays[1], (TransServerItem{7, "west,fast,relay", "", ""}));
         EXPECT_EQ(m.At(0)->selectedRelayId, 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d;
    c.edit(d);
    const std::string xml = d.Xml();
    TClientMgr mgr;
    mgr.Add(TClientMgr::CreateIOServer(1));  // replaced by the load
    TMainWindowState state;
    // No load may keep this item; the no-GROUPLIST case checks that it is emptied.
    state.groupList = {"stale"};
    ConfigLoadResult r = Load(xml, mgr, state);
    ASSERT_EQ(r.status, ConfigLoadResult::Loaded) << r.error;
    c.check(mgr, state);
  }
}

TEST(ConfigFile, LoadsEitherEncodingAndByteOrderMark) {
  const std::string xml = Doc().Xml();
  // Plain UTF-8, UTF-8 with its mark, UTF-16LE and UTF-16BE with the mark, and UTF-16LE without
  // one.
  const std::string inputs[] = {
      xml,
      "\xEF\xBB\xBF" + xml,
      Utf16Bytes(xml, true, true),
      Utf16Bytes(xml, false, true),
      Utf16Bytes(xml, true, false),
  };
  for (const std::string& bytes : inputs) {
    TClientMgr mgr;
    TMainWindowState state;
    ConfigLoadResult r = LoadConfigBytes(bytes, mgr, state);
    ASSERT_EQ(r.status, ConfigLoadResult::Loaded) << r.error;
    // GROUP has a blank inside, so a decoding slip would show up here.
    EXPECT_EQ(mgr.At(0)->GROUP, "my group");
  }
}

TEST(ConfigFile, UnsupportedModelCode) {
  Doc d;
  // MODEL 5 is refused even though MODEL2 0 alone would load, because MODEL takes precedence over
  // MODEL2.
  Replace(d.module, R"(MODEL2="0")", R"(MODEL="5" MODEL2="0")");
  TClientMgr mgr;
  TMainWindowState state;
  ConfigLoadResult r = Load(d.Xml(), mgr, state);
  EXPECT_EQ(r.status, ConfigLoadResult::Failed);
  EXPECT_TRUE(r.unsupportedModel);
  // The error must be exactly this fixed text.
  EXPECT_EQ(r.error, "不支持的型号，请示其他版本MURVIK");
  // The manager started empty, so the failed load added no module.
  EXPECT_EQ(mgr.Count(), 0);
}

// A file that does not load leaves everything as it was, and the next save keeps it aside.
TEST(ConfigFile, BrokenFileChangesNothingAndIsKeptOnTheNextSave) {
  struct Case {
    const char* what;
    std::function<void(Doc&)> edit;
    const char* error;
  };
  // Each error entry is a fragment that must appear in the load error; several name the element
  // path or the offending value.
  const Case cases[] = {
      {"bad XML", [](Doc& d) { d.trans = "<TRANS"; }, "not well-formed"},
      {"missing CHn", [](Doc& d) { d.ch[2].clear(); }, "IOSERVER0: missing element CH2"},
      {"missing SN", [](Doc& d) { Replace(d.module, R"( SN="11111111111")", ""); }, "IOSERVER0: missing attribute SN"},
      {"non-decimal LOGPORT", [](Doc& d) { Replace(d.module, R"(LOGPORT="7251")", R"(LOGPORT="12abc")"); },
       "LOGPORT \"12abc\""},
      {"empty LOGPORT", [](Doc& d) { Replace(d.module, R"(LOGPORT="7251")", R"(LOGPORT="")"); }, "LOGPORT"},
      {"hex BaudRate", [](Doc& d) { Replace(d.ch[0], R"(BaudRate="19200")", R"(BaudRate="0x4B00")"); },
       "IOSERVER0/CH0: attribute BaudRate"},
      {"CHCNT 5", [](Doc& d) { Replace(d.module, R"(CHCNT="4")", R"(CHCNT="5")"); }, "CHCNT 5"},
      {"TYPE mismatch", [](Doc& d) { Replace(d.ch[0], R"(TYPE="COM")", R"(TYPE="NET")"); }, "IOSERVER0/CH0: TYPE NET"},
      {"selected device beyond the list", [](Doc& d) { Replace(d.ch[3], R"(USE="2")", R"(USE="3")"); },
       "selected device 3"},
      {"missing ITEMk", [](Doc& d) { Replace(d.ch[3], R"(COUNT="2")", R"(COUNT="3")"); },
       "NETDEV: missing element ITEM2"},
      {"missing IDk", [](Doc& d) { Replace(d.trans, R"(COUNT="2")", R"(COUNT="3")"); }, "TRANS: missing attribute ID2"},
      {"relay id not decimal", [](Doc& d) { Replace(d.trans, "ID0=\"5,", "ID0=\"x5,"); }, "ID0"},
      {"MODEL2 7", [](Doc& d) { Replace(d.module, R"(MODEL2="0")", R"(MODEL2="7")"); }, "MODEL2 7"},
      {"MODEL not a number", [](Doc& d) { Replace(d.module, R"(MODEL2="0")", R"(MODEL="three")"); }, "MODEL"},
      {"OBJ without COUNT", [](Doc& d) { Replace(d.obj, R"(COUNT="1" )", ""); }, "OBJ: missing attribute COUNT"},
      {"COUNT beyond the modules", [](Doc& d) { Replace(d.obj, R"(COUNT="1")", R"(COUNT="2")"); },
       "missing element IOSERVER1"},
      {"AUTOCONNECT not a boolean", [](Doc& d) { Replace(d.sys, "true", "yes"); }, "AUTOCONNECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.File("MURVIK3.xml");
    Doc d;
    c.edit(d);
    // Stored as UTF-16LE with a mark, so that the .bad copy can be compared byte for byte with
    // what was written.
    const std::string broken = Utf16Bytes(d.Xml(), true, true);
    {
      std::ofstream f(path, std::ios::binary);
      f << broken;
    }
    TClientMgr mgr;
    auto kept = TClientMgr::CreateIOServer(1);
    kept->NAME = "kept";
    mgr.Add(std::move(kept));
    TMainWindowState state;
    state.groupList = {"g"};
    state.AUTOCONNECT = false;

    // Loading from this path fails, and this also makes the next save of the same path keep the
    // broken file aside.
    ConfigLoadResult r = LoadConfigFile(path, mgr, state);
    EXPECT_EQ(r.status, ConfigLoadResult::Failed);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    // The module and state set before the load must be untouched.
    ASSERT_EQ(mgr.Count(), 1);
    EXPECT_EQ(mgr.At(0)->NAME, "kept");
    EXPECT_EQ(state.groupList, (std::vector<std::string>{"g"}));
    EXPECT_FALSE(state.AUTOCONNECT);

    std::string error, info;
    // The save succeeds, and info reports where the broken file went.
    ASSERT_TRUE(SaveConfigFile(path, mgr, state, &error, &info)) << error;
    EXPECT_NE(info.find(path + ".bad"), std::string::npos) << info;
    EXPECT_EQ(ReadAll(path + ".bad"), broken);
    TClientMgr reread;
    // The new file loads and holds the kept module, so the save wrote the current data and not the
    // broken file.
    EXPECT_EQ(LoadConfigFile(path, reread, state).status, ConfigLoadResult::Loaded);
    EXPECT_EQ(reread.At(0)->NAME, "kept");
  }
}

// Values beyond their range are refused, never cut down; the error names the element and the
// attribute and stays short however long the value. A row without words must load.
TEST(ConfigFile, ValuesAreCheckedAgainstTheirRange) {
  using std::string;
  using Piece = string& (*)(Doc&);
  // Captureless lambdas, converted to function pointers, select which piece of the Doc SetAttr
  // edits.
  const Piece mod = [](Doc& d) -> string& { return d.module; };
  const Piece obj = [](Doc& d) -> string& { return d.obj; };
  const Piece trans = [](Doc& d) -> string& { return d.trans; };
  const Piece ch0 = [](Doc& d) -> string& { return d.ch[0]; };
  const Piece ch1 = [](Doc& d) -> string& { return d.ch[1]; };
  const Piece ch2 = [](Doc& d) -> string& { return d.ch[2]; };
  const Piece ch3 = [](Doc& d) -> string& { return d.ch[3]; };  // its first NAME, DESP, COUNT: NETDEV's
  const std::size_t name = limits::kMaxNameLength, note = limits::kMaxNoteLength, list = limits::kMaxListTextLength;
  struct Case {
    const char* what;
    Piece piece;
    const char* attr;
    string value;
    std::vector<string> says;
  };
  // An empty says list means the value must load; otherwise each listed word must appear in the
  // error. 72786 is 65536 + 7250, so cutting it to 16 bits would give the valid port 7250. Fifteen
  // copies of 密 take 45 UTF-8 bytes but are 15 characters, and they load, so PWD length is counted
  // in characters. The relay entry of note + 2 characters is refused.
  const Case cases[] = {
      {"the default port", mod, "LOGPORT", "0", {}},
      {"highest port", mod, "LOGPORT", "65535", {}},
      {"port beyond 16 bits", mod, "LOGPORT", "65536", {"IOSERVER0: ", "LOGPORT", "65536"}},
      {"port cut to 7250 once", mod, "LOGPORT", "72786", {"IOSERVER0: ", "LOGPORT", "72786"}},
      {"negative port", mod, "LOGPORT", "-1", {"IOSERVER0: ", "LOGPORT", "-1"}},

      {"empty SN: a record not filled in yet", mod, "SN", "", {}},
      {"SN of 31 digits", mod, "SN", string(31, '9'), {}},
      {"SN of 32 digits", mod, "SN", string(32, '9'), {"IOSERVER0: ", "SN", "31"}},
      {"SN of a million digits", mod, "SN", string(1000000, '9'), {"IOSERVER0: ", "SN", "31"}},
      {"SN with a letter", mod, "SN", "1111111111a", {"IOSERVER0: ", "SN", "\"1111111111a\""}},
      {"SN with a blank", mod, "SN", " 11111111111", {"IOSERVER0: ", "SN", "digits"}},

      {"PWD of 15 characters in 45 bytes", mod, "PWD", Repeat("密", 15), {}},
      {"PWD of 16 characters", mod, "PWD", string(16, 'p'), {"IOSERVER0: ", "PWD", "15"}},
      {"PWD2 of 16 characters", mod, "PWD2", string(16, 'p'), {"IOSERVER0: ", "PWD2", "15"}},
      {"LOGNAME of 253 characters", mod, "LOGNAME", string(253, 'h'), {}},
      {"LOGNAME of 254 characters", mod, "LOGNAME", string(254, 'h'), {"IOSERVER0: ", "LOGNAME", "253"}},

      {"NAME at its limit", mod, "NAME", Repeat("名", name), {}},
      {"NAME of 100000 characters", mod, "NAME", string(100000, 'n'), {"IOSERVER0: ", "NAME"}},
      {"GROUP", mod, "GROUP", string(name + 1, 'g'), {"IOSERVER0: ", "GROUP"}},
      {"BRIEF", mod, "BRIEF", string(note + 1, 'b'), {"IOSERVER0: ", "BRIEF"}},
      {"VPORT", ch0, "VPORT", string(name + 1, 'v'), {"IOSERVER0/CH0: ", "VPORT"}},
      {"DPORT", ch1, "DPORT", string(name + 1, 'd'), {"IOSERVER0/CH1: ", "DPORT"}},
      {"Other", ch2, "Other", string(note + 1, ';'), {"IOSERVER0/CH2: ", "Other"}},
      {"NETNAME", ch3, "NETNAME", string(name + 1, 't'), {"IOSERVER0/CH3: ", "NETNAME"}},
      {"IPMAX", ch3, "IPMAX", string(name + 1, '1'), {"IOSERVER0/CH3: ", "IPMAX"}},
      {"device NAME", ch3, "NAME", string(name + 1, 'p'), {"IOSERVER0/CH3/NETDEV/ITEM0: ", "NAME"}},
      {"device DESP", ch3, "DESP", string(note + 1, 'x'), {"IOSERVER0/CH3/NETDEV/ITEM0: ", "DESP"}},
      {"relay entry", trans, "ID1", "7," + string(note, 'r'), {"IOSERVER0/TRANS: ", "ID1"}},

      {"module COUNT", obj, "COUNT", "100000", {"OBJ: ", "COUNT", "100000"}},
      {"device COUNT", ch3, "COUNT", "100000", {"IOSERVER0/CH3/NETDEV: ", "COUNT", "100000"}},
      {"relay COUNT", trans, "COUNT", "100000", {"IOSERVER0/TRANS: ", "COUNT", "100000"}},
      {"OPENLIST of empty items", obj, "OPENLIST", string(list + 1, ';'), {"OBJ: ", "OPENLIST"}},
      {"GROUPLIST", obj, "GROUPLIST", string(list + 1, 'g'), {"OBJ: ", "GROUPLIST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d;
    // Attributes the piece lacks, such as PWD2 in the module, are appended.
    SetAttr(c.piece(d), c.attr, c.value);
    TClientMgr mgr;
    auto kept = TClientMgr::CreateIOServer(1);
    kept->NAME = "kept";
    mgr.Add(std::move(kept));
    TMainWindowState state;
    state.groupList = {"stale"};
    ConfigLoadResult r = Load(d.Xml(), mgr, state);
    // A loadable value ends the case here.
    if (c.says.empty()) {
      EXPECT_EQ(r.status, ConfigLoadResult::Loaded) << r.error;
      continue;
    }
    EXPECT_EQ(r.status, ConfigLoadResult::Failed);
    for (const string& word : c.says) EXPECT_NE(r.error.find(word), string::npos) << word << " in " << r.error;
    EXPECT_LT(r.error.size(), 200u) << "the value is not repeated at length";
    // A refused value leaves the manager and state as they were.
    ASSERT_EQ(mgr.Count(), 1);
    EXPECT_EQ(mgr.At(0)->NAME, "kept");
    EXPECT_EQ(state.groupList, (std::vector<string>{"stale"}));
  }
}

TEST(ConfigFile, FileSaveAndLoad) {
  test::TempDir dir;
  const std::string path = dir.File("MURVIK3.xml");
  TClientMgr mgr;
  TMainWindowState state;
  // With no file yet the result is Missing, not Failed.
  EXPECT_EQ(LoadConfigFile(path, mgr, state).status, ConfigLoadResult::Missing);

  ASSERT_EQ(Load(Doc().Xml(), mgr, state).status, ConfigLoadResult::Loaded);
  std::string error, info;
  ASSERT_TRUE(SaveConfigFile(path, mgr, state, &error, &info)) << error;
  // There is nothing to keep aside, so info stays empty.
  EXPECT_TRUE(info.empty());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TClientMgr mgr2;
  TMainWindowState state2;
  ASSERT_EQ(LoadConfigFile(path, mgr2, state2).status, ConfigLoadResult::Loaded);
  // The file on disk equals a fresh save of what was read from it.
  EXPECT_EQ(SaveConfigBytes(mgr2, state2), ReadAll(path));

  // Broken twice: each broken version is kept under its own name.
  for (const char* bad : {".bad", ".bad.1"}) {
    { std::ofstream(path, std::ios::binary) << "<ROOT>" << bad; }
    // The broken file fails to load, which marks it to be kept on the next save.
    EXPECT_EQ(LoadConfigFile(path, mgr2, state2).status, ConfigLoadResult::Failed);
    // The first broken file becomes .bad and the second becomes .bad.1, because .bad is already
    // taken.
    ASSERT_TRUE(SaveConfigFile(path, mgr2, state2, &error));
    EXPECT_EQ(ReadAll(path + bad), std::string("<ROOT>") + bad);
  }
  // A broken file that was replaced by a good one before the save is not kept.
  { std::ofstream(path, std::ios::binary) << "<ROOT"; }
  EXPECT_EQ(LoadConfigFile(path, mgr2, state2).status, ConfigLoadResult::Failed);
  ASSERT_TRUE(SaveConfigFile(dir.File("good.xml"), mgr2, state2, &error));
  std::filesystem::copy_file(dir.File("good.xml"), path, std::filesystem::copy_options::overwrite_existing);
  // The good copy now loads from the path.
  EXPECT_EQ(LoadConfigFile(path, mgr2, state2).status, ConfigLoadResult::Loaded);
  ASSERT_TRUE(SaveConfigFile(path, mgr2, state2, &error, &info));
  // After this successful load, the save keeps nothing aside: info is empty and no .bad.2 appears.
  EXPECT_TRUE(info.empty());
  EXPECT_FALSE(platform::FileExists(path + ".bad.2"));
}

TEST(ConfigFile, FailedSaveReportsAndKeepsTheOldFile) {
  test::TempDir dir;
  TClientMgr mgr;
  TMainWindowState state;
  { std::ofstream(dir.File("plain")) << "x"; }
  std::string error;
  // A regular file sits where the folder should be, so the write fails and reports an error.
  EXPECT_FALSE(SaveConfigFile(dir.File("plain") + "/MURVIK3.xml", mgr, state, &error));
  EXPECT_FALSE(error.empty());

  // A file that failed to load stays where it was when the new one cannot be written: a
  // folder in the way of the writer's temporary file stops the write even for root.
  const std::string path = dir.File("MURVIK3.xml");
  { std::ofstream(path, std::ios::binary) << "<ROOT"; }
  EXPECT_EQ(LoadConfigFile(path, mgr, state).status, ConfigLoadResult::Failed);
  // The writer's temporary file is taken to be the path plus .tmp. and the process id; a folder
  // under that name blocks the write.
  const std::string blocker = path + ".tmp." + std::to_string(getpid());
  ASSERT_TRUE(platform::MakeDirs(blocker));
  error.clear();
  EXPECT_FALSE(SaveConfigFile(path, mgr, state, &error));
  EXPECT_FALSE(error.empty());
  // When the new file cannot be written, the broken file stays in place and no .bad copy is made.
  EXPECT_EQ(ReadAll(path), "<ROOT");
  EXPECT_FALSE(platform::FileExists(path + ".bad"));
  std::filesystem::remove(blocker);

  // Permissions do not stop root, so root skips the read-only check below.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  const std::string folder = dir.File("ro");
  ASSERT_TRUE(platform::MakeDirs(folder));
  const std::string old = folder + "/MURVIK3.xml";
  ASSERT_TRUE(SaveConfigFile(old, mgr, state, &error)) << error;
  const std::string before = ReadAll(old);
  // Read and execute only, so no new file can be created in the folder.
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  error.clear();
  EXPECT_FALSE(SaveConfigFile(old, mgr, state, &error));
  EXPECT_FALSE(error.empty());
  // Restores write access so that the temporary folder can be removed.
  chmod(folder.c_str(), 0700);
  // The old file is unchanged after the refused save.
  EXPECT_EQ(ReadAll(old), before);
}

TEST(ConfigFile, PathsFollowTheConfigurationDirectory) {
  test::TempDir dir;
  const char* old = std::getenv("MURVIK_HOME");
  // Copied, because a later setenv may overwrite the storage that getenv returned.
  std::string saved = old ? old : "";
  // MURVIK_HOME chooses the folder for both the XML file and the settings file.
  setenv("MURVIK_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(ConfigFilePath(), dir.Path() + "/MURVIK3.xml");
  EXPECT_EQ(SettingsFilePath(), dir.Path() + "/MURVIK3.INI");
  // Restores the variable, or removes it, so later tests see the environment as it was.
  if (old)
    setenv("MURVIK_HOME", saved.c_str(), 1);
  else
    unsetenv("MURVIK_HOME");
}
