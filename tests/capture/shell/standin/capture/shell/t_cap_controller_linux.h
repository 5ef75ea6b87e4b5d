// Stand-in for the capture controller while the dialogs are built ahead of
// it: the same class name and the calls the dialogs make, with the values
// kept here instead of in a capture view.
#pragma once

class capturewindow;

class t_cap_controller_linux {
public:
    explicit t_cap_controller_linux(capturewindow *) { }
    virtual ~t_cap_controller_linux() = default;

    virtual void set_max_fr(unsigned long frames) { maxFrames = frames; }
    virtual unsigned long max_fr() { return maxFrames; }
    virtual void show_preview(bool on) { preview = on; }
    virtual bool is_showing_preview() { return preview; }
    virtual void enable_au_cap(bool) { }
    virtual bool is_au_cap() { return false; }
    virtual void set_au_rate(unsigned long rate) { rate_ = rate; }
    virtual unsigned long au_rate() { return rate_; }
    virtual void set_au_sample(unsigned long bits) { bits_ = bits; }
    virtual unsigned long au_sample() { return bits_; }
    virtual void set_au_channels(unsigned long channels) { channels_ = channels; }
    virtual unsigned long au_channels() { return channels_; }
    virtual void enable_av_sync(bool) { }
    virtual bool is_av_sync() { return false; }

private:
    unsigned long maxFrames = 0, rate_ = 0, bits_ = 0, channels_ = 0;
    bool preview = true;
};
