// DataHome.h — points XDG_DATA_HOME elsewhere for the Trash tests.
#pragma once

#include <cstdlib>
#include <string>

// Points XDG_DATA_HOME at `data` (so the Trash is `data`/Trash) while it
// lives.
class DataHome {
 public:
  explicit DataHome(const std::string& data) {
    const char* old = std::getenv("XDG_DATA_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  }
  ~DataHome() {
    if (had_) ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};
