#pragma once
// Raised for errors the JPEG library reports; the text comes from the
// library's own message table.
#include <stdexcept>
#include <string>

class EIEJpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
