// Image files on the caller side: reading and writing.
#include "imaging/cstring.h"
#include "imaging/errors.h"
#include "imaging/mat.h"

namespace tovarel {

Result<Mat> Mat::from_path(std::string_view path, int32_t mode) {
  auto cpath = path_to_cstring(path);
  if (!cpath)
    return cpath.error();
  return adopt(cv_imread(cpath.value().c_str(), mode));
}

Status Mat::write_to_file(std::string_view path, std::vector<int32_t> params) const {
  auto cpath = path_to_cstring(path);
  if (!cpath)
    return cpath.error();
  if (!cv_imwrite(cpath.value().c_str(), inner, params.data(), params.size()))
    return CvError(CvError::Kind::UnknownError, std::string(kUnableToSave)).to_error();
  return success();
}

} // namespace tovarel
