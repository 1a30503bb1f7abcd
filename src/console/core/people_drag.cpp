/*
 * Turns a drag into a QDataStream record under the private mime type, and back. The record holds
 * the source name, then a node count, then a kind and a number for each node. Decoding reads the
 * same fields in the same order and gives up on the first stream error.
 */
#include "console/core/people_drag.h"

#include <QDataStream>
#include <QIODevice>

namespace ksl {

namespace {
// Far more than one selection can hold; a bigger count is damage.
constexpr quint32 kMaxNodes = 1000000;
}  // namespace

std::unique_ptr<QMimeData> EncodePeopleDrag(const PeopleDrag& drag) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << QByteArray::fromStdString(drag.source) << static_cast<quint32>(drag.nodes.size());
  for (const PeopleDragNode& node : drag.nodes)
    out << static_cast<quint8>(node.kind) << static_cast<qint32>(node.no);
  auto data = std::make_unique<QMimeData>();
  data->setData(QString::fromLatin1(kPeopleMimeType), bytes);
  return data;
}

std::optional<PeopleDrag> DecodePeopleDrag(const QMimeData* data) {
  if (data == nullptr || !data->hasFormat(QString::fromLatin1(kPeopleMimeType))) return std::nullopt;
  QDataStream in(data->data(QString::fromLatin1(kPeopleMimeType)));
  QByteArray source;
  quint32 count = 0;
  in >> source >> count;
  // The count is checked before the loop, so a damaged header cannot start a million-plus reads; a
  // short buffer still fails node by node through the stream status.
  if (in.status() != QDataStream::Ok || count > kMaxNodes) return std::nullopt;
  PeopleDrag drag;
  drag.source = source.toStdString();
  for (quint32 i = 0; i < count; ++i) {
    quint8 kind = 0;
    qint32 no = 0;
    in >> kind >> no;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    drag.nodes.push_back({kind, no});
  }
  return drag;
}

}  // namespace ksl
