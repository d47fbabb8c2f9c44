// libFuzzer entry for one reader, chosen at compile time by READER, the
// format of its row in the table of formats (kFormatBMP, kFormatJPEG,
// kFormatPNG, kFormatTIFF or kFormatRaw: camera raw files through LibRaw). Files are read through the dispatch, as the
// programs read them, so each input goes through a private temporary file;
// it is read at both sample depths. Inputs above kMaxInput bytes are
// skipped, and the readers' memory limit is lowered to kMaxPixelBytes; error
// messages are swallowed so the fuzzer's output stays readable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <tiffio.h>

#include "image/image.h"
#include "imageio/dispatch.h"
#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;
constexpr long kMaxPixelBytes = 64L << 20;  // about 16 megapixels at 32 bits

const std::string& scratchFile() {
    static const std::string path = [] {
        char name[] = "/tmp/lumacomb-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        setReaderMemoryLimit(kMaxPixelBytes);
        // The name first, so that it outlives the handler that removes it.
        scratchFile();
        std::atexit([] { unlink(scratchFile().c_str()); });
        return true;
    }();
    (void)quiet;
    // A new file each time: rewriting a truncated one makes ext4 flush it.
    unlink(scratchFile().c_str());
    std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    QuietSink silence;
    StackImage image;
    loadImageAs(READER, image, scratchFile().c_str());
    // Again for the stacking run's layout, into the block of the first read.
    loadImageAs(READER, image, scratchFile().c_str(), SampleDepth::EightBit);
    return 0;
}
