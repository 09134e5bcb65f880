#pragma once
// The wizard's relay server box ("加速服务器"): filled from the relay list service of the module's
// login server, and the move of the module to the relay the user chose. The requests run behind
// the busy indicator, off the GUI thread.
#include <string>

class QComboBox;
class QWidget;

namespace murvik {
class TClient;
}

namespace murvik::ui {

struct RelayLogin {
  std::string host;
  std::string sn;
  std::string password;
};

// Shows the module's own relay list with its selected relay (a refresh that fails leaves it).
void ShowStoredRelays(QComboBox* box, const TClient& module);
// Fetches the relays host offers; on success they become the box's entries and the module's
// relay list, and the relay the module uses now is selected. Ends with a selection in the box.
void RefreshRelays(QWidget* owner, QComboBox* box, TClient& module, const RelayLogin& login);
// Moves the module when the box names another of its relays than the one it uses.
void MoveToChosenRelay(QWidget* owner, const QComboBox* box, const TClient& module, const RelayLogin& login);

}  // namespace murvik::ui
