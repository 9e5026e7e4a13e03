#pragma once

// State a codec keeps between the frames of one stream, owned by the
// decoder set: made by the codec on its first frame, released with the set
// (or when replaced) by the function that came with it.
class CodecState {
public:
    using Release = void (*)(void* data);

    CodecState() = default;
    ~CodecState() { Reset(); }
    CodecState(const CodecState&) = delete;
    CodecState& operator=(const CodecState&) = delete;

    void* Get() const { return data_; }
    // Releases what is held, then holds `data`, which `release` frees.
    void Reset(void* data = nullptr, Release release = nullptr) {
        if (data_ != nullptr && release_ != nullptr) {
            release_(data_);
        }
        data_ = data;
        release_ = release;
    }

private:
    void* data_ = nullptr;
    Release release_ = nullptr;
};
