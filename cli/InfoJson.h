// The JSON members of one analysed file as vellumtrack-cli prints them (analyze and scan).
#pragma once

#include "core/analysis/Mp3Info.h"

#include <string>

// Appends ""path" : ..., "valid" : ..., ... "encoder" : ..." without the braces, so that scan
// can add its own members. Keys: path, valid, error, mpeg, bitrate, mode, sampleRate, channels,
// duration, id3v2, id3v1, audioStart, audioEnd, delay, padding, encoder.
void AppendInfoJsonMembers(std::string& out, const std::string& path, const TMp3Info& info);
