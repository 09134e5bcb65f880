/*
 * Maps state codes to words: 1, 2 and 12 give one word, 3 and 5 another, any other code a third.
 */
#include "cloud/cloud_state_name.h"

namespace murvik {

std::string CloudStateName(int code) {
  switch (code) {
    case 1:
    case 2:
    case 12: return "在线";
    case 3:
    case 5: return "忙";
    default: return "离线";
  }
}

}  // namespace murvik
