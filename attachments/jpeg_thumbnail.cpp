/*
 * Decodes a JPEG held in memory to RGB rows, letting the library shrink it while decoding. Both
 * public readers check the first bytes, then build a decoder on the stack that reads the header
 * and, for pixels, runs the decompression. The header must be read first, since the choice of
 * scale depends on its size. A library error jumps back into the decoder method that was running,
 * which then returns false.
 */
#include "attachments/jpeg_thumbnail.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vt_jpeg {
namespace {

// The library reports errors by calling error_exit, which must not return: jump back out.
struct ErrorManager {
    // Must stay the first member: the library only knows a pointer to this part, and OnError casts
    // it back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}
void SilentOutput(j_common_ptr) {}

// One decompression over `bytes`; every step that can fail sits behind the jump point, and
// nothing with a destructor is created after it.
class Decoder {
public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes)
    {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = OnError;
        errors_.base.emit_message = Silent;
        errors_.base.output_message = SilentOutput;
        jpeg_create_decompress(&info_);
    }
    ~Decoder() { jpeg_destroy_decompress(&info_); }
    // A copy would keep info_.err pointing into the other object's errors_.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ReadHeader()
    {
        if (setjmp(errors_.jump))
            return false;
        // The library reads straight from the caller's bytes, so they must outlive the decoder.
        jpeg_mem_src(&info_, reinterpret_cast<const unsigned char*>(bytes_.data()),
                     static_cast<unsigned long>(bytes_.size()));
        return jpeg_read_header(&info_, TRUE) == JPEG_HEADER_OK;
    }

    int Width() const { return static_cast<int>(info_.image_width); }
    int Height() const { return static_cast<int>(info_.image_height); }

    // Decodes into `rgb`, which the caller sized for the scaled output (see OutputSize).
    bool Decode(unsigned denom, std::vector<unsigned char>& rgb, int& width, int& height)
    {
        // Set again here because the jump point from ReadHeader died when that method returned.
        if (setjmp(errors_.jump))
            return false;
        // Reading the header fills in default settings, so these have to come after it.
        info_.scale_num = 1;
        info_.scale_denom = denom;
        info_.out_color_space = JCS_RGB;
        info_.dct_method = JDCT_IFAST;
        jpeg_calc_output_dimensions(&info_);
        width = static_cast<int>(info_.output_width);
        height = static_cast<int>(info_.output_height);
        if (width <= 0 || height <= 0 || info_.output_components != 3)
            return false;
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        jpeg_start_decompress(&info_);
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW row = rgb.data() + static_cast<size_t>(info_.output_scanline) * static_cast<size_t>(width) * 3;
            jpeg_read_scanlines(&info_, &row, 1);
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

private:
    std::string_view bytes_;
    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
};

}  // namespace

bool LooksLikeJpeg(std::string_view bytes)
{
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool ReadSize(std::string_view bytes, int& width, int& height)
{
    if (!LooksLikeJpeg(bytes))
        return false;
    Decoder decoder(bytes);
    if (!decoder.ReadHeader())
        return false;
    width = decoder.Width();
    height = decoder.Height();
    return width > 0 && height > 0;
}

bool DecodeScaled(std::string_view bytes, int min_width, int min_height, Pixels& out)
{
    out = Pixels();
    if (!LooksLikeJpeg(bytes))
        return false;
    Decoder decoder(bytes);
    if (!decoder.ReadHeader())
        return false;
    unsigned denom = 8;
    // For 4000x3000 and a minimum of 600x400, 1/8 gives 500 wide, too narrow, so 1/4 (1000x750) is
    // taken. The library rounds scaled sizes up, so the real output is never smaller than this
    // division says.
    while (denom > 1 && (decoder.Width() / static_cast<int>(denom) < min_width ||
                         decoder.Height() / static_cast<int>(denom) < min_height))
        denom /= 2;
    if (!decoder.Decode(denom, out.rgb, out.width, out.height)) {
        // Drops a buffer that a failed decode may have sized or partly filled.
        out = Pixels();
        return false;
    }
    return true;
}

}  // namespace vt_jpeg
