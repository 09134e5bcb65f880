#pragma once
// A process tree of /proc's shape in a temporary directory, read in place of /proc while the
// object lives (MURVIK_PROC_ROOT); any earlier value of the variable comes back afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace murvik::test {

class FakeProcTree {
 public:
  FakeProcTree() {
    const char* old = getenv("MURVIK_PROC_ROOT");
    if (old) old_ = old;
    setenv("MURVIK_PROC_ROOT", dir_.Path().c_str(), 1);
  }
  ~FakeProcTree() {
    if (old_) {
      setenv("MURVIK_PROC_ROOT", old_->c_str(), 1);
    } else {
      unsetenv("MURVIK_PROC_ROOT");
    }
  }
  FakeProcTree(const FakeProcTree&) = delete;
  FakeProcTree& operator=(const FakeProcTree&) = delete;

  // An entry named `name` (a pid, or anything else) with the files given: exe as a symbolic link
  // to the path given, comm and cmdline as files with exactly these bytes.
  void Add(const std::string& name, const std::optional<std::string>& exe, const std::optional<std::string>& comm,
           const std::optional<std::string>& cmdline = std::nullopt) {
    const std::filesystem::path dir = std::filesystem::path(dir_.Path()) / name;
    std::filesystem::create_directories(dir);
    if (exe) std::filesystem::create_symlink(*exe, dir / "exe");
    if (comm) std::ofstream(dir / "comm", std::ios::binary) << *comm;
    if (cmdline) std::ofstream(dir / "cmdline", std::ios::binary) << *cmdline;
  }

  std::string Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

}  // namespace murvik::test
