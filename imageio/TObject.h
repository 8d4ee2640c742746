#pragma once
// The root of the imaging objects that are passed around as a "sender"
// (progress and finish notifications).
class TObject {
public:
    virtual ~TObject() = default;
};
