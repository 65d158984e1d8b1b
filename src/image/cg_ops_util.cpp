#include "image/cg_ops_util.h"

#include <string>

#include "core/error_report.h"

namespace cg_ops {

bool refuse_picture_size(int64_t w, int64_t h) {
  // Too wide or too tall: the user is told the size, as for every picture.
  if (w > max_picture_width || h > max_decoded_picture_side) {
    show_message_box("", cg_too_large_text(), w, h);
    report_error(100010, 1);
    return true;
  }
  if (w < 1 || h < 1) {
    report_error(100010, 1);
    return true;
  }
  return false;
}

}  // namespace cg_ops
