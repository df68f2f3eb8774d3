// Network targets ("tcpip:...") that applications opened, kept until the driver stops.
#pragma once
#include <string>
#include <vector>

// Adds the text unless a kept text begins with it (letter case ignored); texts are cut
// at 255 characters.
void DeviceNameListAdd(const char* text);
void DeviceNameListClear();
std::vector<std::string> DeviceNameListTexts();
