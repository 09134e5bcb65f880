#pragma once
// The word shown for a module's state code from the account service's module state list.
#include <string>

namespace murvik {

// "在线", "忙" or "离线".
std::string CloudStateName(int code);

}  // namespace murvik
