// The codec loader's resolver: a function found in its library fills its
// slot; a library or a function that cannot be found is a stop with the
// dynamic loader's words. Every stub itself is called by the tests that
// read and write JPEG, TIFF, WebP, JPEG 2000 and PNG through OpenCV.
#include "native/codec_loader/codec_loader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace tovarel::testing {
namespace {

TEST(CodecLoader, FillsTheSlotWithTheLibrarysFunction) {
  void *slot = nullptr;
  const CodecFunction function{"libz.so.1", "zlibVersion"};
  void *found = tovarel_codec_resolve(&slot, &function);
  void *library = dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(found, dlsym(library, "zlibVersion"));
  EXPECT_EQ(slot, found);
}

TEST(CodecLoaderDeathTest, AMissingLibraryOrFunctionIsAStop) {
  void *slot = nullptr;
  const CodecFunction no_library{"libtovarel-absent.so.0", "jpeg_std_error"};
  EXPECT_EXIT(tovarel_codec_resolve(&slot, &no_library), ::testing::ExitedWithCode(101),
              "^tovarel: cannot load the image codec function jpeg_std_error: "
              "libtovarel-absent.so.0: cannot open shared object file: No such file or "
              "directory\n$");
  const CodecFunction no_function{"libz.so.1", "tovarel_absent"};
  EXPECT_EXIT(tovarel_codec_resolve(&slot, &no_function), ::testing::ExitedWithCode(101),
              "^tovarel: cannot load the image codec function tovarel_absent: .*libz\\.so\\.1: "
              "undefined symbol: tovarel_absent\n$");
  EXPECT_EQ(slot, nullptr);
}

} // namespace
} // namespace tovarel::testing
