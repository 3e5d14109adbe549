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
    decltype(&lame_init) lame_init = nullptr;
    decltype(&lame_close) lame_close = nullptr;
    decltype(&lame_set_in_samplerate) lame_set_in_samplerate = nullptr;
    decltype(&lame_set_out_samplerate) lame_set_out_samplerate = nullptr;
    decltype(&lame_set_num_channels) lame_set_num_channels = nullptr;
    decltype(&lame_set_quality) lame_set_quality = nullptr;
    decltype(&lame_set_VBR) lame_set_VBR = nullptr;
    decltype(&lame_set_VBR_q) lame_set_VBR_q = nullptr;
    decltype(&lame_set_VBR_mean_bitrate_kbps) lame_set_VBR_mean_bitrate_kbps = nullptr;
    decltype(&lame_set_bWriteVbrTag) lame_set_bWriteVbrTag = nullptr;
    decltype(&lame_set_write_id3tag_automatic) lame_set_write_id3tag_automatic = nullptr;
    decltype(&lame_init_params) lame_init_params = nullptr;
    decltype(&lame_encode_buffer) lame_encode_buffer = nullptr;
    decltype(&lame_encode_flush) lame_encode_flush = nullptr;
    decltype(&lame_get_lametag_frame) lame_get_lametag_frame = nullptr;
    decltype(&get_lame_version) get_lame_version = nullptr;
    decltype(&hip_decode_init) hip_decode_init = nullptr;
    decltype(&hip_decode_exit) hip_decode_exit = nullptr;
    decltype(&hip_decode1_headersB) hip_decode1_headersB = nullptr;
};
const TLameApi& Lame();
