// FFmpeg's libraries, loaded when the first video is written rather than
// linked: a run without a video never maps them (more than a hundred shared
// libraries with their codecs), so the programs start as quickly and in as
// little address space as without video support. The headers of the
// libraries the program is built against give every function's type, and
// the sonames of the same major versions are loaded.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#define LUMACOMB_FFMPEG_FUNCTIONS(X)                                                                                \
    X(av_log_set_level) X(av_strerror) X(av_opt_set) X(av_dict_set) X(av_dict_free) X(av_frame_alloc)             \
    X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_malloc) X(av_free) X(av_freep)         \
    X(sws_getContext) X(sws_freeContext) X(sws_scale) X(sws_setColorspaceDetails) X(sws_getCoefficients)         \
    X(avcodec_find_encoder_by_name) X(avcodec_find_encoder) X(avcodec_alloc_context3) X(avcodec_free_context)     \
    X(avcodec_open2) X(avcodec_parameters_from_context) X(avcodec_send_frame) X(avcodec_receive_packet)           \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_rescale_ts) X(avformat_alloc_output_context2)               \
    X(avformat_free_context) X(avformat_new_stream) X(avformat_write_header) X(av_interleaved_write_frame)         \
    X(av_write_trailer) X(avio_alloc_context) X(avio_context_free) X(avio_flush)

// The functions of the libraries a video needs.
struct FFmpegLibraries {
#define LUMACOMB_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    LUMACOMB_FFMPEG_FUNCTIONS(LUMACOMB_FFMPEG_POINTER)
#undef LUMACOMB_FFMPEG_POINTER
};

// Loads the libraries once (later calls answer at once, from any thread)
// and quietens their messages on the error stream. nullptr, with why in
// problem, when a library or one of its functions cannot be found.
const FFmpegLibraries* loadFFmpeg(std::string& problem);
