/*
 * Keeps one running copy per user. The constructor tries the exclusive lock file in the given
 * directory. The process that gets the lock becomes first, removes any stale socket and listens on
 * a local socket open only to this user. A later start calls WakeRunning to send the wake line.
 * Accept wires each incoming connection so that onWake_ runs only for data that starts with that
 * line.
 */
#include "ui/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/paths.h"
#include "platform/run_lock.h"

namespace murvik::ui {

namespace {
const char kWake[] = "WAKE\n";
}

TSingleInstance::TSingleInstance(const QString& dir) : socketPath_(dir + "/MURVIK3.sock") {
  platform::MakeDirs(dir.toStdString());
  lock_ = std::make_unique<platform::ExclusiveRunLock>((dir + "/MURVIK3.lock").toStdString());
  if (!lock_->Held()) {
    // When another process holds the lock, error_ stays empty; error_ is set only when the lock
    // could not be taken for some other reason.
    if (!lock_->Busy()) error_ = QString::fromStdString(lock_->Error());
    return;
  }
  first_ = true;
  // A socket left by a process that died is ours to replace: we hold the lock.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) error_ = server_->errorString();
  connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();
}

void TSingleInstance::Accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      // Only the wake-up is understood; anything else from the socket is dropped.
      if (peer->readAll().startsWith(kWake) && onWake_) onWake_();
      peer->disconnectFromServer();
    });
  }
}

bool TSingleInstance::WakeRunning(int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kWake);
  return socket.waitForBytesWritten(timeoutMs);
}

}  // namespace murvik::ui
