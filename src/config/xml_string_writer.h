#pragma once
// A pugixml writer that appends a saved document's bytes to a string.
#include <pugixml.hpp>
#include <string>

namespace murvik {

class XmlStringWriter : public pugi::xml_writer {
 public:
  explicit XmlStringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

}  // namespace murvik
