/*
 * Decides who is an operator: the control room's key, or an exact match in opList.
 */
#include "core/settings.h"

#include <algorithm>

namespace sk {

bool isOperator(const Settings& settings, const std::string& senderKey) {
  if (senderKey == kControlRoomKey) return true;
  return std::find(settings.opList.begin(), settings.opList.end(), senderKey) !=
         settings.opList.end();
}

}  // namespace sk
