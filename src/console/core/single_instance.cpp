/*
 * Keeps one console per key over a Qt local socket. A starting console first tries to connect;
 * when something answers, it sends a raise line and gives up. Otherwise it listens itself and
 * emits RaiseRequested whenever a later console's message contains "raise".
 */
#include "console/core/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "console/core/service_table.h"

namespace ksl {

namespace {
constexpr int kWaitMs = 1000;
const QByteArray kRaiseRequest = "raise\n";
}  // namespace

// Without a home the fixed name is returned. With one, the first 12 hex digits of the SHA-1 of the
// folder's canonical path are appended, so two spellings of one folder share a key. When the path
// cannot be resolved, it is hashed as given.
QString SingleInstanceKey(bool home_given, const std::string& program_dir) {
  QString key =
      QString::fromLatin1(kSingleInstanceName.data(), static_cast<qsizetype>(kSingleInstanceName.size()));
  if (!home_given) return key;
  const QString canonical = QDir(QString::fromStdString(program_dir)).canonicalPath();
  const QByteArray hash = QCryptographicHash::hash(
      (canonical.isEmpty() ? QString::fromStdString(program_dir) : canonical).toUtf8(),
      QCryptographicHash::Sha1);
  return key + QLatin1Char('_') + QString::fromLatin1(hash.toHex().left(12));
}

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::AskRunningInstance() {
  QLocalSocket socket;
  socket.connectToServer(key_);
  // Only a connection made within the wait counts as a running console; the write is best effort
  // and does not change the answer.
  if (!socket.waitForConnected(kWaitMs)) return false;
  socket.write(kRaiseRequest);
  socket.waitForBytesWritten(kWaitMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::Claim() {
  if (AskRunningInstance()) return false;
  server_ = std::make_unique<QLocalServer>();
  // UserAccessOption restricts the socket to the same user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // A socket file left by a console that died: nobody answered on it.
    QLocalServer::removeServer(key_);
    if (!server_->listen(key_)) {
      // Lost a race with a console starting at the same moment.
      if (AskRunningInstance()) return false;
    }
  }
  // Each accepted socket deletes itself on disconnect. Data that arrived before the readyRead
  // connection is read at once, so an early message still raises the window.
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      const auto read = [this, socket] {
        if (socket->readAll().contains("raise")) emit RaiseRequested();
      };
      connect(socket, &QLocalSocket::readyRead, this, read);
      if (socket->bytesAvailable() > 0) read();
    }
  });
  return true;
}

}  // namespace ksl
