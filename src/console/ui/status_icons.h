// The images of the console's service list (ilStatus): 0 stopped or
// unknown, 1 running, 2 starting. Drawn, so no image files ship.
// UI thread only.
#pragma once

#include <QIcon>

namespace ksl {

QIcon StatusIcon(int image_index);

}  // namespace ksl
