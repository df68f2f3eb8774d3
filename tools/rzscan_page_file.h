// rzscan: page files, written under a temporary name and renamed when complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when files can be created in the folder (made when missing); else a reason.
bool PrepareOutputFolder(const std::string& folder, std::string* error);

// Writes head then data to folder/name through a temporary file in the same folder; on
// failure nothing is left behind and *error says why.
bool WritePageFile(const std::string& folder, const std::string& name, const std::string& head, const uint8_t* data,
                   size_t size, std::string* error);

// Width and height from a JFIF file's frame header, and its length up to the end marker
// when only zero padding follows it.
bool JpegFacts(const std::vector<uint8_t>& jfif, uint32_t* width, uint32_t* height, size_t* length);
