// The libusb-1.0 calls the real-device USB backend makes, as a table of function pointers:
// the backend calls libusb only through it, so tests can stand in for a USB bus.
#pragma once
#include <libusb.h>

namespace platform {
namespace usb {
struct LibusbCalls {
    int (*init)(libusb_context** ctx);
    ssize_t (*get_device_list)(libusb_context* ctx, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unrefDevices);
    int (*get_device_descriptor)(libusb_device* dev, libusb_device_descriptor* desc);
    uint8_t (*get_bus_number)(libusb_device* dev);
    int (*get_port_numbers)(libusb_device* dev, uint8_t* ports, int len);
    int (*get_device_speed)(libusb_device* dev);
    int (*get_active_config_descriptor)(libusb_device* dev, libusb_config_descriptor** config);
    void (*free_config_descriptor)(libusb_config_descriptor* config);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*set_auto_detach_kernel_driver)(libusb_device_handle* handle, int enable);
    int (*claim_interface)(libusb_device_handle* handle, int iface);
    int (*release_interface)(libusb_device_handle* handle, int iface);
    int (*control_transfer)(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                            uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs);
    int (*bulk_transfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int timeoutMs);
    int (*interrupt_transfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                              int* transferred, unsigned int timeoutMs);
};

// The table of the real library.
const LibusbCalls& RealLibusbCalls();
}  // namespace usb
}  // namespace platform
