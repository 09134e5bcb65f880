// A session's configuration record as one IOSERVERn element of the configuration file.
#include <pugixml.hpp>

#include <algorithm>
#include <string_view>

#include "config/config_error.h"
#include "config/config_limits.h"
#include "config/decimal.h"
#include "config/delimited_list.h"
#include "platform/net.h"
#include "tunnel/client.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"

namespace murvik {

namespace {

// Reads the attributes of one element and names it in every error.
class Attrs {
 public:
  // Every failure message starts with where. LoadConfig builds it from the element's name and
  // extends it per level, so a missing device reads like "IOSERVER1/CH3/NETDEV: missing element
  // ITEM2".
  Attrs(const pugi::xml_node& node, std::string where) : node_(node), where_(std::move(where)) {}

  const std::string& Where() const { return where_; }
  bool Has(const char* name) const { return static_cast<bool>(node_.attribute(name)); }

  // Refused rather than cut: a text beyond maxChars is damage, not a value.
  std::string Text(const char* name, std::size_t maxChars) const {
    // An absent attribute fails in Required before the length is checked. A present but empty
    // attribute comes back as an empty string.
    const std::string_view v = Required(name).value();
    if (!limits::FitsLength(v, maxChars))
      Fail("attribute " + std::string(name) + " is longer than " + std::to_string(maxChars) + " characters");
    return std::string(v);
  }

  std::int32_t Int(const char* name) const {
    pugi::xml_attribute a = Required(name);
    std::int32_t v = 0;
    // The error quotes the raw attribute text, so a value such as "12x" shows up in the message as
    // it was written.
    if (!ParseDecimalInt32(a.value(), &v))
      Fail("attribute " + std::string(name) + " " + QuoteValue(a.value()) + " is not a decimal integer");
    return v;
  }

  // Every item counted is looked up by name, so the count also bounds the work.
  std::int32_t Count(const char* name, std::int32_t max, const char* items) const {
    // Both bounds are checked after parsing. COUNT="-1" fails as not a count, and any value above
    // max fails with the items phrase naming what was limited.
    std::int32_t v = Int(name);
    if (v < 0) Fail("attribute " + std::string(name) + " " + std::to_string(v) + " is not a count");
    if (v > max)
      Fail("attribute " + std::string(name) + " " + std::to_string(v) + " is more than the " + std::to_string(max) +
           " " + items);
    return v;
  }

  // 0 stands for the default port; anything else must fit the 16 bits it is sent in.
  std::int32_t Port(const char* name) const {
    // Port 0 is kept as 0 and not replaced here; the default port is chosen when the session uses
    // the record.
    std::int32_t v = Int(name);
    if (v < 0 || v > limits::kMaxPort)
      Fail("attribute " + std::string(name) + " " + std::to_string(v) + " is not a port: 0 for the default, or 1.." +
           std::to_string(limits::kMaxPort));
    return v;
  }

  // Empty for a record not filled in yet; else the decimal digits the module registers with.
  std::string Sn(const char* name) const {
    // The length is checked before the digits, so an overlong value containing letters reports its
    // length. An empty SN passes both checks because the loop never runs.
    const std::string_view v = Required(name).value();
    if (v.size() > limits::kMaxSnLength)
      Fail("attribute " + std::string(name) + " is longer than " + std::to_string(limits::kMaxSnLength) + " digits");
    for (char ch : v)
      if (ch < '0' || ch > '9')
        Fail("attribute " + std::string(name) + " " + QuoteValue(v) + " is not a serial number of decimal digits");
    return std::string(v);
  }

  // The text goes through the same length limit as a name before it is converted to an address.
  std::uint32_t Ip(const char* name) const { return platform::Ipv4FromText(Text(name, limits::kMaxNameLength)); }

  pugi::xml_node Child(const std::string& name) const {
    pugi::xml_node c = node_.child(name.c_str());
    if (!c) Fail("missing element " + name);
    return c;
  }

  // Fail is [[noreturn]], so the callers above need no return after it. Loading stops at the first
  // bad attribute.
  [[noreturn]] void Fail(const std::string& why) const { throw ConfigError(where_ + ": " + why); }

 private:
  pugi::xml_attribute Required(const char* name) const {
    pugi::xml_attribute a = node_.attribute(name);
    if (!a) Fail("missing attribute " + std::string(name));
    return a;
  }

  pugi::xml_node node_;
  std::string where_;
};

// Numbers are written with std::to_string as plain decimal text, which is the form Int reads back.
void Set(pugi::xml_node& node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}
void Set(pugi::xml_node& node, const char* name, std::int32_t value) { Set(node, name, std::to_string(value)); }
void SetIp(pugi::xml_node& node, const char* name, std::uint32_t ip) { Set(node, name, platform::Ipv4ToText(ip)); }

// Every attribute is required. The fields are assigned as they are read, so a failure leaves the
// ones read before it already changed.
void LoadCom(const Attrs& a, TComChanel& c) {
  c.USE = a.Int("USE");
  c.VPORT = a.Text("VPORT", limits::kMaxNameLength);
  c.DPORT = a.Text("DPORT", limits::kMaxNameLength);
  c.PlcType = a.Int("PlcType");
  c.TransMode = a.Int("TransMode");
  c.BaudRate = a.Int("BaudRate");
  c.ByteSize = a.Int("ByteSize");
  c.Parity = a.Int("Parity");
  c.StopBits = a.Int("StopBits");
  c.Other = a.Text("Other", limits::kMaxNoteLength);
}

// Without a NETDEV child, the function returns after the addresses and leaves the channel's device
// list and selection as they were.
void LoadNet(const Attrs& a, const pugi::xml_node& ch, TNetChanel& c) {
  c.USE = a.Int("USE");
  c.NETNAME = a.Text("NETNAME", limits::kMaxNameLength);
  c.IP = a.Ip("IP");
  c.NETMASK = a.Ip("NETMASK");
  c.IPMIN = a.Ip("IPMIN");
  c.IPMAX = a.Ip("IPMAX");
  pugi::xml_node netdev = ch.child("NETDEV");
  if (!netdev) return;
  Attrs d(netdev, a.Where() + "/NETDEV");
  // USE may equal COUNT: with COUNT 2, the values 0, 1 and 2 pass and 3 fails.
  const std::int32_t count = d.Count("COUNT", limits::kMaxNetDevices, "devices a network channel may list");
  const std::int32_t use = d.Int("USE");
  // A selection beyond the list would point the filter at no device.
  if (use < 0 || use > count)
    d.Fail("selected device " + std::to_string(use) + " is outside 0.." + std::to_string(count));
  // Devices are built in a local list first, so a missing or bad ITEMk throws before anything is
  // added to the channel. The new devices are appended after any devices the channel already
  // holds.
  std::vector<std::unique_ptr<TNetDevice>> devices;
  // Items are read by name from ITEM0 through ITEM(count-1). Extra ITEM elements beyond the count
  // are never read.
  for (std::int32_t k = 0; k < count; ++k) {
    const std::string item = "ITEM" + std::to_string(k);
    Attrs i(d.Child(item), d.Where() + "/" + item);
    auto dev = std::make_unique<TNetDevice>();
    dev->name = i.Text("NAME", limits::kMaxNameLength);
    dev->description = i.Text("DESP", limits::kMaxNoteLength);
    dev->IP = i.Ip("IP");
    devices.push_back(std::move(dev));
  }
  for (auto& dev : devices) c.devices.push_back(std::move(dev));
  c.selectedDevice = use;
}

// Relays are appended to the session's list. selectedRelayId changes only when some listed relay's
// id equals USE; otherwise it keeps its previous value.
void LoadTrans(const Attrs& t, TClient& s) {
  const std::int32_t count = t.Count("COUNT", limits::kMaxRelays, "relays a module may list");
  const std::int32_t use = t.Int("USE");
  for (std::int32_t k = 0; k < count; ++k) {
    const std::string name = "ID" + std::to_string(k);
    const std::string text = t.Text(name.c_str(), limits::kMaxNoteLength);
    // Written unquoted, so a text with a blank, comma or quote comes back split differently;
    // a leading quote can even swallow the rest. Missing texts are empty rather than failing
    // the whole file on an entry that we wrote ourselves.
    std::vector<std::string> items = ReadDelimitedText(text, ',');
    TransServerItem relay;
    if (items.empty() || !ParseDecimalInt32(items[0], &relay.id))
      t.Fail("attribute " + name + " " + QuoteValue(text) + " does not start with a decimal relay id");
    // Resizing up to four items makes indices 1 to 3 valid even for a bare "5". Items past the
    // fourth are kept but not used.
    items.resize(std::max<std::size_t>(items.size(), 4));
    relay.title = items[1];
    relay.note = items[2];
    relay.address = items[3];
    s.relays.push_back(relay);
    if (relay.id == use) s.selectedRelayId = use;
  }
}

}  // namespace

// Channels must already exist, because CHCNT is checked against the session's own channel list and
// each CHn loads into channels[n]. Fields are assigned as they are read, so a ConfigError can
// leave the record partly loaded.
void TClient::LoadConfig(const pugi::xml_node& element) {
  Attrs a(element, element.name());
  LOGNAME = a.Text("LOGNAME", limits::kMaxHostNameLength);
  LOGPORT = a.Port("LOGPORT");
  SN = a.Sn("SN");
  // PWD2 wins when both attributes are present. SaveConfig writes only PWD.
  PWD = a.Has("PWD2") ? a.Text("PWD2", limits::kMaxPasswordLength) : a.Text("PWD", limits::kMaxPasswordLength);
  NAME = a.Text("NAME", limits::kMaxNameLength);
  BRIEF = a.Text("BRIEF", limits::kMaxNoteLength);
  // GROUP is optional; when it is absent, the previous value stays.
  if (a.Has("GROUP")) GROUP = a.Text("GROUP", limits::kMaxNameLength);

  const std::int32_t chcnt = a.Int("CHCNT");
  if (chcnt < 0) a.Fail("attribute CHCNT " + std::to_string(chcnt) + " is not a count");
  // A CHCNT smaller than the model's channel count leaves the later channels untouched.
  if (static_cast<std::size_t>(chcnt) > channels.size())
    a.Fail("CHCNT " + std::to_string(chcnt) + " is more than the " + std::to_string(channels.size()) +
           " channels of model " + std::to_string(model));
  for (std::int32_t n = 0; n < chcnt; ++n) {
    const std::string name = "CH" + std::to_string(n);
    pugi::xml_node ch = a.Child(name);
    Attrs c(ch, a.Where() + "/" + name);
    const std::string type = c.Text("TYPE", limits::kMaxNameLength);
    TChanel* channel = channels[static_cast<std::size_t>(n)].get();
    // The TYPE is checked against the channel's kind before the static_cast, so a COM record never
    // loads into the network channel or the other way round.
    if (type == "COM") {
      if (channel->kind != TChanel::kSerial)
        c.Fail("TYPE COM, but channel " + std::to_string(n) + " is the network channel");
      LoadCom(c, *static_cast<TComChanel*>(channel));
    } else if (type == "NET") {
      if (channel->kind != TChanel::kNetwork)
        c.Fail("TYPE NET, but channel " + std::to_string(n) + " is a serial channel");
      LoadNet(c, ch, *static_cast<TNetChanel*>(channel));
    }
    // any other TYPE: passed over
  }

  // Without a TRANS element, the relay list and the selected relay stay as they were.
  if (pugi::xml_node trans = element.child("TRANS")) LoadTrans(Attrs(trans, a.Where() + "/TRANS"), *this);
}

// CHCNT is written as the full channel count, and NETDEV and TRANS are written even when empty.
// COUNT 0 with USE 0 passes both Count and the USE range check in LoadConfig.
void TClient::SaveConfig(pugi::xml_node& element) const {
  Set(element, "LOGNAME", LOGNAME);
  Set(element, "LOGPORT", LOGPORT);
  Set(element, "SN", SN);
  Set(element, "PWD", PWD);
  Set(element, "NAME", NAME);
  Set(element, "GROUP", GROUP);
  Set(element, "BRIEF", BRIEF);
  Set(element, "CHCNT", static_cast<std::int32_t>(channels.size()));

  for (std::size_t n = 0; n < channels.size(); ++n) {
    pugi::xml_node ch = element.append_child(("CH" + std::to_string(n)).c_str());
    // Any channel whose kind is not kSerial is written as NET.
    if (channels[n]->kind == TChanel::kSerial) {
      const auto& c = static_cast<const TComChanel&>(*channels[n]);
      Set(ch, "TYPE", "COM");
      Set(ch, "USE", c.USE);
      Set(ch, "VPORT", c.VPORT);
      Set(ch, "DPORT", c.DPORT);
      Set(ch, "PlcType", c.PlcType);
      Set(ch, "TransMode", c.TransMode);
      Set(ch, "BaudRate", c.BaudRate);
      Set(ch, "ByteSize", c.ByteSize);
      Set(ch, "Parity", c.Parity);
      Set(ch, "StopBits", c.StopBits);
      Set(ch, "Other", c.Other);
    } else {
      const auto& c = static_cast<const TNetChanel&>(*channels[n]);
      Set(ch, "TYPE", "NET");
      Set(ch, "USE", c.USE);
      Set(ch, "NETNAME", c.NETNAME);
      SetIp(ch, "IP", c.IP);
      SetIp(ch, "NETMASK", c.NETMASK);
      SetIp(ch, "IPMIN", c.IPMIN);
      SetIp(ch, "IPMAX", c.IPMAX);
      pugi::xml_node netdev = ch.append_child("NETDEV");
      Set(netdev, "COUNT", static_cast<std::int32_t>(c.devices.size()));
      Set(netdev, "USE", c.selectedDevice);
      for (std::size_t k = 0; k < c.devices.size(); ++k) {
        pugi::xml_node item = netdev.append_child(("ITEM" + std::to_string(k)).c_str());
        Set(item, "NAME", c.devices[k]->name);
        Set(item, "DESP", c.devices[k]->description);
        SetIp(item, "IP", c.devices[k]->IP);
      }
    }
  }

  pugi::xml_node trans = element.append_child("TRANS");
  Set(trans, "COUNT", static_cast<std::int32_t>(relays.size()));
  Set(trans, "USE", selectedRelayId);
  // The IDk names run from ID0 upward, matching the names LoadTrans asks for.
  for (std::size_t k = 0; k < relays.size(); ++k) {
    const TransServerItem& r = relays[k];
    Set(trans, ("ID" + std::to_string(k)).c_str(),
        std::to_string(r.id) + "," + r.title + "," + r.note + "," + r.address);
  }
}

}  // namespace murvik
