// The run-time binding of the LAME library: search, load, bind the 19 entry points, report.
#pragma once

#include <lame/lame.h>
#include <string>

bool LoadLame(const std::string& configuredPath, std::string& errorText);
void UnloadLame();
bool IsLameLoaded();
std::string LameLoadedPath();
std::string LameVersionText();

// The bound entry points; meaningful only while IsLameLoaded().
struct TLameApi
{
    decltype(&::lame_init) lame_init = nullptr;
    decltype(&::lame_close) lame_close = nullptr;
    decltype(&::lame_set_in_samplerate) lame_set_in_samplerate = nullptr;
    decltype(&::lame_set_out_samplerate) lame_set_out_samplerate = nullptr;
    decltype(&::lame_set_num_channels) lame_set_num_channels = nullptr;
    decltype(&::lame_set_quality) lame_set_quality = nullptr;
    decltype(&::lame_set_VBR) lame_set_VBR = nullptr;
    decltype(&::lame_set_VBR_q) lame_set_VBR_q = nullptr;
    decltype(&::lame_set_VBR_mean_bitrate_kbps) lame_set_VBR_mean_bitrate_kbps = nullptr;
    decltype(&::lame_set_bWriteVbrTag) lame_set_bWriteVbrTag = nullptr;
    decltype(&::lame_set_write_id3tag_automatic) lame_set_write_id3tag_automatic = nullptr;
    decltype(&::lame_init_params) lame_init_params = nullptr;
    decltype(&::lame_encode_buffer) lame_encode_buffer = nullptr;
    decltype(&::lame_encode_flush) lame_encode_flush = nullptr;
    decltype(&::lame_get_lametag_frame) lame_get_lametag_frame = nullptr;
    decltype(&::get_lame_version) get_lame_version = nullptr;
    decltype(&::hip_decode_init) hip_decode_init = nullptr;
    decltype(&::hip_decode_exit) hip_decode_exit = nullptr;
    decltype(&::hip_decode1_headersB) hip_decode1_headersB = nullptr;

    // Optional: where LAME reports its complaints. A library without them still converts; its
    // messages then go to standard error as LAME prints them by default.
    decltype(&::lame_set_errorf) lame_set_errorf = nullptr;
    decltype(&::lame_set_debugf) lame_set_debugf = nullptr;
    decltype(&::lame_set_msgf) lame_set_msgf = nullptr;
    decltype(&::hip_set_errorf) hip_set_errorf = nullptr;
    decltype(&::hip_set_debugf) hip_set_debugf = nullptr;
    decltype(&::hip_set_msgf) hip_set_msgf = nullptr;
};
const TLameApi& Lame();

// Route a handle's reports to the current TLameMessageScope (outside any scope they are dropped);
// debug output is dropped always. Nothing happens with a library that lacks the report functions.
void InstallDecoderReports(hip_t hip);
void InstallEncoderReports(lame_t gfp);

// LAME's decoder shares one static output buffer (and its tables) between all handles, so two
// decodes at once corrupt each other. These wrappers run the decoder calls under one process-wide
// lock; the converter uses them instead of the raw entry points.
hip_t LameDecoderInit();
void LameDecoderExit(hip_t hip);
int LameDecode(hip_t hip, unsigned char* input, size_t length, short* left, short* right,
               mp3data_struct* header, int* delay, int* padding);

// The search with the program folder given (LoadLame passes the running program's folder);
// exposed so that tests can put libraries beside a "program" of their own.
bool LoadLameFrom(const std::string& configuredPath, const std::string& programFolder,
                  std::string& errorText);
