#include "video/videowriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "support/diagnostics.h"
#include "support/outputfile.h"
#include "video/ffmpeg.h"

namespace {

// The libraries, once a video was opened: every object below comes from
// them, so they are there when it is released.
const FFmpegLibraries* ff = nullptr;

// Owners of FFmpeg's objects: each releases through its library's own call.
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { ff->avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { ff->av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { ff->av_packet_free(&packet); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { ff->sws_freeContext(scaler); }
};
struct FormatContextFree {
    void operator()(AVFormatContext* format) const { ff->avformat_free_context(format); }
};
// The I/O context of our own file descriptor: its buffer is the library's.
struct IoContextFree {
    void operator()(AVIOContext* io) const {
        if (io != nullptr) ff->av_freep(&io->buffer);
        ff->avio_context_free(&io);
    }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;

std::string describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (ff->av_strerror(code, text, sizeof text) != 0) return "error " + std::to_string(code);
    return text;
}

// Writing and seeking on the output's descriptor, for the muxer (whose
// callback takes the bytes as const from libavformat 61 on).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif
int writeToFile(void* opaque, WrittenBytes data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        if (written == 0) return AVERROR(EIO);
        done += static_cast<int>(written);
    }
    return size;
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status;
        if (::fstat(fd, &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

bool even(int value) { return value % 2 == 0; }

}  // namespace

bool videoSettingsUsable(const VideoSettings& settings, bool report) {
    const char* problem = nullptr;
    if (settings.width < 2 || settings.height < 2 || settings.width > kMaxVideoSide ||
        settings.height > kMaxVideoSide || !even(settings.width) || !even(settings.height)) {
        problem = "the video size must be even, from 2 x 2 to 8192 x 8192";
    } else if (settings.framesPerSecond < 1 || settings.framesPerSecond > 240) {
        problem = "the video frame rate must be 1 to 240 frames per second";
    } else if (settings.crf < 0 || settings.crf > 51) {
        problem = "the video quality (crf) must be 0 to 51";
    } else if (!(settings.holdSeconds >= 0.0 && settings.holdSeconds <= 3600.0)) {
        problem = "the video hold must be 0 to 3600 seconds";
    }
    if (problem != nullptr && report) {
        reportError("Cannot write the video (%d x %d): %s", settings.width, settings.height, problem);
    }
    return problem == nullptr;
}

void fitVideoSize(int width, int height, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight) {
    fitWidth = 0;
    fitHeight = 0;
    if (width <= 0 || height <= 0) return;
    // The scale is the smaller of the two sides' ratios, and at most 1.
    double scale = 1.0;
    if (boxWidth > 0) scale = std::min(scale, static_cast<double>(boxWidth) / width);
    if (boxHeight > 0) scale = std::min(scale, static_cast<double>(boxHeight) / height);
    // Sides are rounded to the nearest whole pixel, then down to even, and
    // never above the box or the source.
    long w = std::lround(width * scale), h = std::lround(height * scale);
    if (boxWidth > 0) w = std::min<long>(w, boxWidth);
    if (boxHeight > 0) h = std::min<long>(h, boxHeight);
    w = std::min<long>(w, width) & ~1L;
    h = std::min<long>(h, height) & ~1L;
    if (w < 2 || h < 2) return;
    fitWidth = static_cast<int>(w);
    fitHeight = static_cast<int>(h);
}

struct VideoWriter::State {
    std::string target;
    VideoSettings settings;
    PendingOutput output;
    int fd = -1;
    // Declared in the order they may be released: the muxer before the I/O
    // context it writes through, both before the descriptor is closed.
    IoContextPtr io;
    FormatContextPtr format;
    AVStream* stream = nullptr;  // owned by format
    CodecContextPtr encoder;
    ScalerPtr scaler;
    FramePtr frame;  // the last frame given, in yuv420p
    PacketPtr packet;
    long frames = 0;
    bool headerWritten = false;
    bool failed = false;

    ~State() {
        // The muxer and I/O context first: they write through fd.
        format.reset();
        io.reset();
        if (fd >= 0) ::close(fd);
    }

    int fail(const char* what, int code) {
        reportError("Cannot write the video %s: %s (%s)", target.c_str(), what, describe(code).c_str());
        failed = true;
        return -1;
    }

    // Hands frame (or, with nullptr, the end of the stream) to the encoder
    // and writes every packet it gives back.
    int encode(const AVFrame* input) {
        int result = ff->avcodec_send_frame(encoder.get(), input);
        if (result < 0) return fail("the encoder refused a frame", result);
        for (;;) {
            result = ff->avcodec_receive_packet(encoder.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
            if (result < 0) return fail("the encoder failed", result);
            ff->av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = ff->av_interleaved_write_frame(format.get(), packet.get());
            if (result < 0) return fail("writing failed", result);
        }
    }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() { discard(); }

bool VideoWriter::isOpen() const { return state_ != nullptr && !state_->failed; }

void VideoWriter::discard() { state_.reset(); }

int VideoWriter::open(const char* target, const VideoSettings& settings) {
    discard();
    frames_ = 0;
    if (!videoSettingsUsable(settings, true)) return -1;
    std::string problem;
    const FFmpegLibraries* libraries = loadFFmpeg(problem);
    if (libraries == nullptr) {
        reportError("Cannot write the video %s: FFmpeg's libraries cannot be loaded (%s)", target, problem.c_str());
        return -1;
    }
    ff = libraries;
    auto state = std::make_unique<State>();
    state->target = target;
    state->settings = settings;

    const AVCodec* codec = ff->avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = ff->avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        reportError("Cannot write the video %s: this FFmpeg has no H.264 encoder", target);
        return -1;
    }

    state->fd = state->output.create(target);
    if (state->fd < 0) {
        reportError("Cannot write the video %s: %s", target, std::strerror(errno));
        return -1;
    }
    // The muxer reopens its own output by name to move the index to the
    // front; the descriptor's name in /proc serves for an unnamed file too.
    const std::string reopen = "/proc/self/fd/" + std::to_string(state->fd);
    const bool canMoveIndex = ::access(reopen.c_str(), R_OK) == 0;

    AVFormatContext* format = nullptr;
    int result = ff->avformat_alloc_output_context2(&format, nullptr, "mp4", reopen.c_str());
    state->format.reset(format);
    if (result < 0 || format == nullptr) return state->fail("no MP4 muxer", result);

    state->encoder.reset(ff->avcodec_alloc_context3(codec));
    state->frame.reset(ff->av_frame_alloc());
    state->packet.reset(ff->av_packet_alloc());
    if (!state->encoder || !state->frame || !state->packet) return state->fail("out of memory", AVERROR(ENOMEM));
    AVCodecContext* encoder = state->encoder.get();
    encoder->width = settings.width;
    encoder->height = settings.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, settings.framesPerSecond};
    encoder->framerate = AVRational{settings.framesPerSecond, 1};
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    encoder->color_range = AVCOL_RANGE_MPEG;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const std::string crf = std::to_string(settings.crf);
    ff->av_opt_set(encoder->priv_data, "crf", crf.c_str(), 0);
    // The growing stack changes little from frame to frame: the quickest
    // presets lose almost nothing there, and the encoder keeps pace with
    // the decoders with few threads of its own and the memory of few frames.
    // Superfast with the macroblock tree of the slower presets back on (over
    // a short look ahead) takes about two thirds of veryfast's processor
    // time for files a fifth larger at the same quality setting.
    ff->av_opt_set(encoder->priv_data, "preset", "superfast", 0);
    ff->av_opt_set(encoder->priv_data, "x264-params", "mbtree=1:rc-lookahead=10", 0);
    encoder->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    result = ff->avcodec_open2(encoder, codec, nullptr);
    if (result < 0) return state->fail("the H.264 encoder could not start", result);

    state->stream = ff->avformat_new_stream(format, nullptr);
    if (state->stream == nullptr) return state->fail("out of memory", AVERROR(ENOMEM));
    state->stream->time_base = encoder->time_base;
    state->stream->avg_frame_rate = encoder->framerate;
    result = ff->avcodec_parameters_from_context(state->stream->codecpar, encoder);
    if (result < 0) return state->fail("the stream could not be described", result);

    constexpr int kIoBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(ff->av_malloc(kIoBufferSize));
    if (buffer == nullptr) return state->fail("out of memory", AVERROR(ENOMEM));
    state->io.reset(ff->avio_alloc_context(buffer, kIoBufferSize, 1, &state->fd, nullptr, writeToFile, seekInFile));
    if (!state->io) {
        ff->av_free(buffer);
        return state->fail("out of memory", AVERROR(ENOMEM));
    }
    format->pb = state->io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    if (canMoveIndex) ff->av_dict_set(&options, "movflags", "+faststart", 0);
    result = ff->avformat_write_header(format, &options);
    ff->av_dict_free(&options);
    if (result < 0) return state->fail("the file header could not be written", result);
    state->headerWritten = true;

    AVFrame* frame = state->frame.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = settings.width;
    frame->height = settings.height;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    result = ff->av_frame_get_buffer(frame, 0);
    if (result < 0) return state->fail("out of memory", result);

    // RGB to limited-range BT.709 YCbCr; the image keeps its size, and
    // chroma is averaged over each 2 x 2 block.
    state->scaler.reset(ff->sws_getContext(settings.width, settings.height, AV_PIX_FMT_0RGB, settings.width,
                                       settings.height, AV_PIX_FMT_YUV420P,
                                       SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
    if (!state->scaler) return state->fail("no colour conversion", AVERROR(ENOMEM));
    const int* bt709 = ff->sws_getCoefficients(SWS_CS_ITU709);
    ff->sws_setColorspaceDetails(state->scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    state_ = std::move(state);
    return 0;
}

int VideoWriter::addFrame(const StackImage& image) {
    if (!state_ || state_->failed) {
        reportError("Cannot write the video: it is not open");
        return -1;
    }
    State& state = *state_;
    if (image.bitsPerPixel != 32 || image.width != state.settings.width || image.height != state.settings.height ||
        !holdsRows(image)) {
        reportError("Cannot write the video %s: a frame of %d x %d does not fit a video of %d x %d",
                    state.target.c_str(), image.width, image.height, state.settings.width, state.settings.height);
        discard();
        return -1;
    }
    AVFrame* frame = state.frame.get();
    // The encoder may still hold the previous frame's pictures.
    int result = ff->av_frame_make_writable(frame);
    if (result < 0) {
        state.fail("out of memory", result);
        discard();
        return -1;
    }
    const std::uint8_t* planes[1] = {image.data()};
    const int strides[1] = {image.bytesPerLine};
    ff->sws_scale(state.scaler.get(), planes, strides, 0, image.height, frame->data, frame->linesize);
    frame->pts = state.frames;
    if (state.encode(frame) != 0) {
        discard();
        return -1;
    }
    frames_ = ++state.frames;
    return 0;
}

int VideoWriter::finish() {
    if (!state_ || state_->failed) {
        reportError("Cannot write the video: it is not open");
        return -1;
    }
    State& state = *state_;
    if (state.frames == 0) {
        reportError("Cannot write the video %s: no frames", state.target.c_str());
        discard();
        return -1;
    }
    const long hold = std::lround(state.settings.holdSeconds * state.settings.framesPerSecond);
    AVFrame* frame = state.frame.get();
    for (long i = 0; i < hold; ++i) {
        frame->pts = state.frames;
        if (state.encode(frame) != 0) {
            discard();
            return -1;
        }
        frames_ = ++state.frames;
    }
    if (state.encode(nullptr) != 0) {
        discard();
        return -1;
    }
    int result = ff->av_write_trailer(state.format.get());
    if (result >= 0) {
        ff->avio_flush(state.io.get());
        if (state.io->error < 0) result = state.io->error;
    }
    if (result < 0) {
        state.fail("the file could not be completed", result);
        discard();
        return -1;
    }
    // Data must be on disk before the rename shows it as the target.
    if ((::fsync(state.fd) != 0 && errno != EINVAL) || ::close(state.fd) != 0) {
        state.fd = -1;
        state.fail("the file could not be completed", AVERROR(errno));
        discard();
        return -1;
    }
    state.fd = -1;
    if (state.output.commit() != 0) {
        state.fail("the file could not be put in place", AVERROR(errno));
        discard();
        return -1;
    }
    discard();
    return 0;
}
