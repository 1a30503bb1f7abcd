// Keeps one console per installation: the first console listens on a local
// socket; a later one connects, asks it to raise its window and ends.
// UI thread only (the listening side needs the event loop).
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>

class QLocalServer;

namespace ksl {

// The socket name: "Kestrelune_Svr_noDuplicate" for a console started
// without "--home"; with one, the name also carries a hash of the program
// folder, so consoles of different homes run side by side.
QString SingleInstanceKey(bool home_given, const std::string& program_dir);

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(QString key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first: it now listens for later ones.
  // False when a console already runs; it has been asked to come forward.
  bool Claim();

 signals:
  // A later console asked this one to come forward.
  void RaiseRequested();

 private:
  bool AskRunningInstance();

  QString key_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace ksl
