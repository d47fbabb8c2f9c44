#include "imageio/jpeg.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first; jerror.h needs jconfig.h
// (through jpeglib.h) to know which codings the library was built with.
#include <jpeglib.h>
#include <jerror.h>

#include "imageio/memorylimit.h"
#include "support/diagnostics.h"

namespace {

constexpr int kMaxRowsPerCall = 16;  // above any rec_outbuf_height the library asks for

// The standard error manager with a way back: error_exit jumps to the
// codec call instead of ending the process.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool pixelsComplete;  // every row decoded: later damage costs no pixels
    volatile int writeError;  // errno of a write the destination could not do, else 0
};

[[noreturn]] void abandonCodec(j_common_ptr codec) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(codec->err);
    // The file's bytes did not get out: the dispatch says so with the
    // system's reason, instead of the library's guess at one.
    if (!codec->is_decompressor && codec->err->msg_code == JERR_FILE_WRITE) {
        manager->writeError = errno;
    } else {
        char message[JMSG_LENGTH_MAX];
        (*codec->err->format_message)(codec, message);
        reportError("%s", message);
    }
    std::longjmp(manager->jump, 1);
}

void reportLibraryMessage(j_common_ptr codec) {
    char message[JMSG_LENGTH_MAX];
    (*codec->err->format_message)(codec, message);
    reportError("%s", message);
}

// True while a warning can still cost pixels. The end of the file may be
// met a little early near the last rows, since the decoder reads ahead into
// the bytes where the end marker should be; real loss there shows up as a
// "premature end of data segment" as well.
bool pixelsAtRisk(j_common_ptr codec, int code) {
    if (reinterpret_cast<JpegErrorManager*>(codec->err)->pixelsComplete) return false;
    if (code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC) return true;
#if defined(D_ARITH_CODING_SUPPORTED)
    if (code == JWRN_ARITH_BAD_CODE) return true;
#endif
    if (code == JWRN_JPEG_EOF && codec->is_decompressor) {
        const auto* decoder = reinterpret_cast<j_decompress_ptr>(codec);
        // The decoder works one row of MCUs ahead for context upsampling.
        const long lookAhead = 2L * decoder->max_v_samp_factor * DCTSIZE;
        return static_cast<long>(decoder->output_scanline) + lookAhead < static_cast<long>(decoder->output_height);
    }
    return false;
}

// Warnings that mean pixels are missing (data cut short, a damaged entropy
// segment) end the decode: a frame padded with grey would spoil every sum and
// every brightest-pixel stack it joins. Other warnings (stray bytes between
// markers, an unknown JFIF revision, a missing end marker) are reported once
// and decoding goes on.
void handleMessage(j_common_ptr codec, int level) {
    jpeg_error_mgr* err = codec->err;
    if (level >= 0) {
        if (err->trace_level >= level) (*err->output_message)(codec);
        return;
    }
    if (pixelsAtRisk(codec, err->msg_code)) abandonCodec(codec);
    if (err->num_warnings == 0) (*err->output_message)(codec);
    err->num_warnings++;
}

void installErrorManager(JpegErrorManager& manager) {
    jpeg_std_error(&manager.pub);
    manager.pixelsComplete = false;
    manager.writeError = 0;
    manager.pub.error_exit = abandonCodec;
    manager.pub.emit_message = handleMessage;
    manager.pub.output_message = reportLibraryMessage;
}

// The library part of decodeJPEG. Only plain locals live here, since a
// library error longjmps back into this frame. The pixel memory hangs on the
// image so the dispatch can release it after a failure.
int decodeWithLibrary(StackImage& image, std::FILE* file) {
    JpegErrorManager errors;
    jpeg_decompress_struct codec;
    codec.err = &errors.pub;
    installErrorManager(errors);
    jpeg_create_decompress(&codec);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&codec);
        return -1;
    }
    // Progressive files keep every coefficient in memory; a forged size
    // then ends in the library's "backing store" error instead of a huge
    // request.
    codec.mem->max_memory_to_use = readerMemoryLimit();
    jpeg_stdio_src(&codec, file);
    jpeg_read_header(&codec, TRUE);
    // Colour files are decoded straight into the four-byte working layout:
    // the library writes 0xFF as the first byte of every pixel, then red,
    // green, blue, the same values as for three-byte rows.
    if (codec.out_color_space == JCS_RGB) codec.out_color_space = JCS_EXT_ARGB;
    jpeg_start_decompress(&codec);

    clearImageHeader(image);
    if (codec.out_color_space != JCS_EXT_ARGB || codec.output_components != 4) {
        reportError("Image must be rgb");
        jpeg_destroy_decompress(&codec);
        return -1;
    }
    if (shapeDecodedImage(image, codec.output_width, codec.output_height, 32, 32) != 0 ||
        reserveDecodedPixels(image) != 0) {
        jpeg_destroy_decompress(&codec);
        return -1;
    }

    // The library writes every row it hands back, and the loop asks for all
    // of them, so nothing of an earlier frame in a reused block survives.
    JSAMPROW rows[kMaxRowsPerCall];
    const int rowsPerCall = codec.rec_outbuf_height < kMaxRowsPerCall ? codec.rec_outbuf_height : kMaxRowsPerCall;
    unsigned char* pixels = image.data();
    while (codec.output_scanline < codec.output_height) {
        const JDIMENSION first = codec.output_scanline;
        int count = 0;
        for (; count < rowsPerCall && first + count < codec.output_height; ++count)
            rows[count] = pixels + static_cast<std::int64_t>(first + count) * image.bytesPerLine;
        jpeg_read_scanlines(&codec, rows, static_cast<JDIMENSION>(count));
    }
    errors.pixelsComplete = true;
    jpeg_finish_decompress(&codec);
    jpeg_destroy_decompress(&codec);
    return 0;
}

// The header part of decodeWithLibrary: the picture's size without decoding it.
int readSizeWithLibrary(std::FILE* file, std::uint32_t& width, std::uint32_t& height) {
    JpegErrorManager errors;
    jpeg_decompress_struct codec;
    codec.err = &errors.pub;
    installErrorManager(errors);
    jpeg_create_decompress(&codec);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&codec);
        return -1;
    }
    jpeg_stdio_src(&codec, file);
    jpeg_read_header(&codec, TRUE);
    width = codec.image_width;
    height = codec.image_height;
    jpeg_destroy_decompress(&codec);
    return 0;
}

// The library part of encodeJPEG; plain locals only, as in decodeWithLibrary.
int encodeWithLibrary(const StackImage& image, std::FILE* file, int quality, unsigned char* row) {
    JpegErrorManager errors;
    jpeg_compress_struct codec;
    codec.err = &errors.pub;
    installErrorManager(errors);
    jpeg_create_compress(&codec);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&codec);
        if (errors.writeError == 0) return -1;
        errno = errors.writeError;
        return kWriteFailed;
    }
    jpeg_stdio_dest(&codec, file);
    codec.image_width = static_cast<JDIMENSION>(image.width);
    codec.image_height = static_cast<JDIMENSION>(image.height);
    const bool packed = image.bitsPerPixel == 24;
    // 32-bit rows go in as they are: the encoder skips the fill byte itself.
    codec.input_components = packed ? 3 : 4;
    codec.in_color_space = packed ? JCS_RGB : JCS_EXT_XRGB;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, quality, TRUE);
    jpeg_start_compress(&codec, TRUE);

    const unsigned char* pixels = image.data();
    while (codec.next_scanline < codec.image_height) {
        const unsigned char* source = pixels + static_cast<std::int64_t>(codec.next_scanline) * image.bytesPerLine;
        JSAMPROW rowPointer = row;
        if (packed) {
            std::memcpy(row, source, static_cast<std::size_t>(image.bytesPerLine));
        } else {
            // The encoder only reads its rows.
            rowPointer = const_cast<JSAMPROW>(source);
        }
        jpeg_write_scanlines(&codec, &rowPointer, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    return 0;
}

}  // namespace

int decodeJPEG(StackImage& image, const CodecFile& file, SampleDepth) {
    return decodeWithLibrary(image, file.stream);
}

int readJPEGSize(const CodecFile& file, std::uint32_t& width, std::uint32_t& height) {
    return readSizeWithLibrary(file.stream, width, height);
}

int encodeJPEG(const StackImage& image, const CodecFile& file, int quality) {
    const int step = image.bitsPerPixel / 8;
    if ((image.bitsPerPixel != 32 && image.bitsPerPixel != 24) || image.width <= 0 || image.height <= 0 ||
        image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION || !image.data() ||
        image.bytesPerLine < static_cast<std::int64_t>(image.width) * step ||
        image.dataSize < static_cast<std::int64_t>(image.bytesPerLine) * image.height) {
        reportError("can't write %s: not an 8-bit RGB image of JPEG size", file.name);
        return -1;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(image.bytesPerLine));
    return encodeWithLibrary(image, file.stream, quality, row.data());
}
