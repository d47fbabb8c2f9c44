#include "imageio/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "imageio/formats.h"
#include "imageio/metadata.h"
#include "support/diagnostics.h"
#include "support/filenames.h"
#include "support/outputfile.h"
#include "support/stdiofile.h"

namespace {

constexpr std::size_t kLongestExtension = 4;

// The format of the name's extension, without a word about a name that
// has none of the known ones; length is that of the text after the dot.
int knownFormat(const char* name, std::size_t& length) {
    // The last dot of the whole name counts, even inside a directory name.
    const char* dot = std::strrchr(name, '.');
    length = dot ? std::strlen(dot + 1) : 0;
    if (dot && length <= kLongestExtension) {
        char extension[kLongestExtension + 1];
        for (std::size_t i = 0; i < length; ++i) {
            const char c = dot[1 + i];
            extension[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        extension[length] = '\0';
        for (const ImageFormatRow& row : imageFormatRows())
            for (const char* known : row.extensions)
                if (known && std::strcmp(extension, known) == 0) return row.format;
    }
    return kFormatNone;
}

// Reports each line of words, "{name}" and "{reason}" filled in.
void reportWords(const char* words, const char* name, const char* reason) {
    std::string text;
    for (const char* p = words;; ++p) {
        if (*p == '\n' || *p == '\0') {
            reportError("%s", text.c_str());
            text.clear();
            if (*p == '\0') return;
        } else if (std::strncmp(p, "{name}", 6) == 0) {
            text += name;
            p += 5;
        } else if (std::strncmp(p, "{reason}", 8) == 0) {
            text += reason;
            p += 7;
        } else {
            text += *p;
        }
    }
}

// True when a name limit words allows name; otherwise reports the words
// (none when they are empty).
bool nameFits(const char* words, const char* name) {
    if (!words || std::strlen(name) < kPathSize) return true;
    if (*words) reportWords(words, name, "");
    return false;
}

// The input file behind name, opened for reading when it is a regular file.
// stat first: opening a pipe could wait for a writer, and opening some
// devices has effects of their own; then the opened descriptor is asked
// again, since the name may have changed in between, and a pipe opened
// without waiting never blocks a read.
struct InputFile {
    StdioFile stream;
    int error = 0;            // why it could not be opened (errno)
    bool notRegular = false;  // it exists but is no regular file
};

InputFile openInput(const char* name) {
    InputFile input;
    struct stat status {};
    if (::stat(name, &status) != 0) {
        input.error = errno;
        return input;
    }
    if (!S_ISREG(status.st_mode)) {
        input.notRegular = true;
        return input;
    }
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        input.error = errno;
        return input;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        input.error = errno;
        input.notRegular = true;
        ::close(fd);
        return input;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    input.stream.reset(::fdopen(fd, "rb"));
    if (!input.stream) {
        input.error = errno;
        ::close(fd);
    }
    return input;
}

// Opens name for row's codec, or reports why it cannot be read.
InputFile openForCodec(const ImageFormatRow& row, const char* name) {
    if (!nameFits(row.words.readNameTooLong, name)) return InputFile{};
    InputFile input = openInput(name);
    if (input.notRegular) {
        reportError("%s is not a regular file", name);
    } else if (!input.stream) {
        reportWords(row.words.cannotOpen, name, std::strerror(input.error));
    }
    return input;
}

int readWith(const ImageFormatRow& row, StackImage& image, const char* name, SampleDepth depth,
             const RawDecoding* raw = nullptr) {
    const InputFile input = openForCodec(row, name);
    if (!input.stream || row.decode(image, CodecFile{name, input.stream.get(), raw}, depth) != 0) {
        image.releasePixels();
        return -1;
    }
    return 0;
}

int writeWith(const ImageFormatRow& row, StackImage& image, const char* name, int quality,
              const ResultMetadata* metadata = nullptr) {
    if (!nameFits(row.words.writeNameTooLong, name)) return -1;
    if (!row.keepsSixteenBits) reduceToEightBit(image);
    PendingOutput output;
    StdioFile stream(output.createStream(name));
    if (!stream) {
        reportWords(row.words.cannotCreate, name, std::strerror(errno));
        return -1;
    }
    // Whatever errno holds once a write fails comes from that write.
    errno = 0;
    // BMP files hold no metadata.
    const int written = metadata && row.format != kFormatBMP
                            ? encodeWithMetadata(row.encode, image, name, quality, stream.get(), *metadata)
                            : row.encode(image, CodecFile{name, stream.get()}, quality);
    if (written == 0 && finishStream(stream.release()) == 0 && output.commit() == 0) return 0;
    if (written == -1) return -1;  // refused: the codec said why
    const int error = errno;
    reportWords(row.words.cannotWrite, name, "");
    if (error != 0) reportError("%s", std::strerror(error));
    return -1;
}

}  // namespace

int imageFormatFromName(const char* name) {
    std::size_t length = 0;
    const int format = knownFormat(name, length);
    if (format == kFormatNone && (!std::strrchr(name, '.') || length != 3))
        reportError("File (%s) must have extension JPG, PNG, TIF or BMP", name);
    return format;
}

bool hasImageExtension(const char* name) {
    std::size_t length = 0;
    return knownFormat(name, length) != kFormatNone;
}

int loadImageAs(int format, StackImage& image, const char* name, SampleDepth depth) {
    const ImageFormatRow* row = imageFormatRow(format);
    if (!row) {
        reportError("Unsupported Input File Format: Must be JPEG, TIFF, PNG or BMP");
        image.releasePixels();
        return -1;
    }
    return readWith(*row, image, name, depth);
}

int loadImage(StackImage& image, const char* name, SampleDepth depth) {
    return loadImageAs(imageFormatFromName(name), image, name, depth);
}

int loadImageWith(StackImage& image, const char* name, SampleDepth depth, const RawDecoding& raw) {
    const ImageFormatRow* row = imageFormatRow(imageFormatFromName(name));
    if (!row) return loadImageAs(kFormatNone, image, name, depth);
    return readWith(*row, image, name, depth, &raw);
}

bool canWriteImageFormat(int format) {
    const ImageFormatRow* row = imageFormatRow(format);
    return row != nullptr && row->encode != nullptr;
}

bool isRawImageName(const char* name) {
    std::size_t length = 0;
    return knownFormat(name, length) == kFormatRaw;
}

int saveImageAs(int format, StackImage& image, const char* name, int jpegQuality) {
    const ImageFormatRow* row = imageFormatRow(format);
    if (!row || !row->encode) {
        reportError("Unsupported Output File Format: Must be JPEG, TIFF, PNG or BMP");
        return -1;
    }
    return writeWith(*row, image, name, jpegQuality);
}

int saveImage(StackImage& image, const char* name, int jpegQuality) {
    return saveImageAs(imageFormatFromName(name), image, name, jpegQuality);
}

int saveImageWith(StackImage& image, const char* name, int jpegQuality, const ResultMetadata& metadata) {
    const ImageFormatRow* row = imageFormatRow(imageFormatFromName(name));
    if (!row || !row->encode) return saveImageAs(kFormatNone, image, name, jpegQuality);
    return writeWith(*row, image, name, jpegQuality, &metadata);
}

int readImageSize(const char* name, int& width, int& height) {
    width = 0;
    height = 0;
    QuietSink quiet;
    const ImageFormatRow* row = imageFormatRow(imageFormatFromName(name));
    if (!row) return -1;
    const InputFile input = openForCodec(*row, name);
    std::uint32_t fileWidth = 0, fileHeight = 0;
    if (!input.stream || row->readSize(CodecFile{name, input.stream.get()}, fileWidth, fileHeight) != 0) return -1;
    if (fileWidth == 0 || fileHeight == 0 || fileWidth > static_cast<std::uint32_t>(INT_MAX) ||
        fileHeight > static_cast<std::uint32_t>(INT_MAX)) {
        reportError("Image size %u x %u is not supported", static_cast<unsigned>(fileWidth),
                    static_cast<unsigned>(fileHeight));
        return -1;
    }
    width = static_cast<int>(fileWidth);
    height = static_cast<int>(fileHeight);
    return 0;
}
