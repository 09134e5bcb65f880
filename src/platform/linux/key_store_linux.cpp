/*
 * Keeps named values, each a string or a 32-bit unsigned number, under backslash-separated keys in
 * one JSON file, one top-level object per key. A subkey is not nested JSON: "A\\B" is a top-level
 * member of its own, found by its prefix. ReadAll parses the file once, and its Snapshot answers
 * every read from that parsed copy, so writes made later are not seen. Every write goes through
 * Modify, which holds an exclusive lock on a sibling ".lock" file while it reloads the store,
 * applies the change and replaces the file, so writers in other processes take turns and none
 * overwrites another's change.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/key_store.h"
#include "platform/paths.h"

namespace murvik::platform {

using nlohmann::json;

namespace {

// A few hundred small entries at most; anything near this is not a store we wrote.
constexpr std::size_t kMaxStoreBytes = 8u << 20;

// Parses the store; an absent file is an empty store, a damaged one is reported.
bool LoadStore(const std::string& path, json* out, std::string* error) {
  std::string text, reason;
  switch (ReadRegularFile(path, kMaxStoreBytes, &text, &reason)) {
    case FileRead::Absent: *out = json::object(); return true;
    case FileRead::Refused:
      if (error) *error = "cannot read " + path + ": " + reason;
      return false;
    case FileRead::Read: break;
  }
  // Parsing with exceptions off yields a discarded value instead of throwing; a top-level array or
  // number also counts as damaged, because every lookup below expects an object.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (error) *error = "damaged key store " + path;
    return false;
  }
  *out = std::move(j);
  return true;
}

// Locks path + ".lock" rather than the store, because the store is replaced by rename and a lock
// on the old file would not exclude a writer that opened the new one.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock blocks here until any other holder releases the lock.
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "a/b/k.json" gives "a/b"; a bare name with no slash gives ".".
std::string Dir(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The store is loaded only after the lock is held, so the change applies to what the last writer
// stored and not to an older copy.
template <typename Fn>
void Modify(const std::string& path, Fn fn) {
  if (!MakeDirs(Dir(path))) throw KeyStoreError("cannot create the folder of " + path + ": " + std::strerror(errno));
  FileLock lock(path);
  if (!lock.ok()) throw KeyStoreError("cannot lock " + path + ": " + std::strerror(errno));
  json store;
  std::string error;
  if (!LoadStore(path, &store, &error)) throw KeyStoreError(error);
  try {
    fn(store);
  } catch (const json::exception&) {
    // A key that is not an object: the store was edited by hand or damaged; leave it alone.
    throw KeyStoreError("damaged key store " + path);
  }
  // dump(1) indents each level by one space.
  if (!WriteFileAtomic(path, store.dump(1), 0600, &error)) throw KeyStoreError(error);
}

// A key whose value is not an object counts as absent for every reader.
const json* FindKey(const json& store, const std::string& key) {
  auto it = store.find(key);
  if (it == store.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

KeyStore::KeyStore(std::string filePath) : path_(std::move(filePath)) {}

KeyStore& KeyStore::User() {
  // A function-local static, so the path is computed from the environment on the first call only.
  static KeyStore store(JoinPath(ConfigDir(), "keystore.json"));
  return store;
}

KeyStore& KeyStore::Machine() {
  static KeyStore store(JoinPath(DriverStateDir(), "machine.json"));
  return store;
}

struct KeyStore::Snapshot::Data {
  json store;
};

KeyStore::Snapshot KeyStore::ReadAll() const {
  Snapshot view;
  auto data = std::make_shared<Snapshot::Data>();
  // Any load failure leaves data_ null, so every read on this snapshot answers empty rather than
  // failing; the error text is dropped.
  if (LoadStore(path_, &data->store, nullptr)) view.data_ = std::move(data);
  return view;
}

std::optional<KeyStore::Value> KeyStore::Snapshot::Read(const std::string& key, const std::string& name) const {
  if (!data_) return std::nullopt;
  const json* k = FindKey(data_->store, key);
  if (!k) return std::nullopt;
  auto it = k->find(name);
  if (it == k->end()) return std::nullopt;
  if (it->is_string()) return Value(it->get<std::string>());
  // Numbers are narrowed to 32 bits: 4294967296 reads as 0 and -1 as 4294967295; floats, booleans,
  // null and arrays give nullopt.
  if (it->is_number_unsigned()) return Value(static_cast<std::uint32_t>(it->get<std::uint64_t>()));
  if (it->is_number_integer()) return Value(static_cast<std::uint32_t>(it->get<std::int64_t>()));
  return std::nullopt;
}

std::optional<std::string> KeyStore::Snapshot::ReadString(const std::string& key, const std::string& name) const {
  auto v = Read(key, name);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  // A numeric value is answered as decimal text, so 7 reads as "7".
  return std::to_string(std::get<std::uint32_t>(*v));
}

std::optional<std::int64_t> KeyStore::Snapshot::ReadInt(const std::string& key, const std::string& name) const {
  auto v = Read(key, name);
  if (!v) return std::nullopt;
  if (auto* n = std::get_if<std::uint32_t>(&*v)) return *n;
  const std::string& s = std::get<std::string>(*v);
  std::int64_t out = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  // Only a single leading '+' is skipped: "+12" gives 12, "-5" gives -5, while "", "+", " 3",
  // "12x" and out-of-range text all give nullopt.
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
  return out;
}

// nlohmann::json keeps object members in sorted order by default, so names come out sorted.
std::vector<std::string> KeyStore::Snapshot::ValueNames(const std::string& key) const {
  std::vector<std::string> out;
  if (!data_) return out;
  if (const json* k = FindKey(data_->store, key))
    for (auto it = k->begin(); it != k->end(); ++it) out.push_back(it.key());
  return out;
}

// Only direct children are listed: with key "A", the entries "A\\B" and "A\\B\\C" both yield "B",
// once; "A" itself and "AB" are skipped.
std::vector<std::string> KeyStore::Snapshot::SubKeys(const std::string& key) const {
  std::vector<std::string> out;
  if (!data_) return out;
  const std::string prefix = key + "\\";
  for (auto it = data_->store.begin(); it != data_->store.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0) {
      std::string rest = k.substr(prefix.size());
      rest = rest.substr(0, rest.find('\\'));
      if (std::find(out.begin(), out.end(), rest) == out.end()) out.push_back(rest);
    }
  }
  return out;
}

void KeyStore::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  // store[key] creates a missing key; a key holding a string makes operator[] throw, which Modify
  // reports as damage.
  Modify(path_, [&](json& store) { store[key][name] = value; });
}

namespace {
// A value already stored as text stays text, so writing 5 over "3" stores "5" and string readers
// keep working.
void SetInt(json& store, const std::string& key, const std::string& name, std::uint32_t value) {
  json& k = store[key];
  auto it = k.find(name);
  if (it != k.end() && it->is_string())
    *it = std::to_string(value);
  else
    k[name] = value;
}
}  // namespace

void KeyStore::WriteInt(const std::string& key, const std::string& name, std::uint32_t value) {
  Modify(path_, [&](json& store) { SetInt(store, key, name, value); });
}

// All writes share one lock and one file replacement, so other readers see all of them or none; a
// later entry for the same name wins.
void KeyStore::WriteValues(const std::vector<Write>& writes) {
  if (writes.empty()) return;
  Modify(path_, [&](json& store) {
    for (const Write& w : writes) {
      if (const auto* text = std::get_if<std::string>(&w.value))
        store[w.key][w.name] = *text;
      else
        SetInt(store, w.key, w.name, std::get<std::uint32_t>(w.value));
    }
  });
}

// A missing key or name is not an error, but the file is still rewritten.
void KeyStore::DeleteValue(const std::string& key, const std::string& name) {
  Modify(path_, [&](json& store) {
    auto it = store.find(key);
    if (it != store.end() && it->is_object()) it->erase(name);
  });
}

// Removes the key and every descendant; "AB" survives deleting "A" because the prefix includes the
// backslash.
void KeyStore::DeleteKey(const std::string& key) {
  Modify(path_, [&](json& store) {
    const std::string prefix = key + "\\";
    for (auto it = store.begin(); it != store.end();) {
      if (it.key() == key || it.key().compare(0, prefix.size(), prefix) == 0)
        it = store.erase(it);
      else
        ++it;
    }
  });
}

}  // namespace murvik::platform
