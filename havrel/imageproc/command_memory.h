#pragma once
// The memory the image-processing commands take, for the memory rule
// (memory_status.h: MemoryForCommand): each count is the bytes the command
// allocates, from its own allocations, at its largest: the arrays and the
// picture of the window it opens, its temporaries and those of the
// transforms it runs. Sizes in pixels; n below is width x height.
//
// The windows of the FT, mask and correlation commands hold two doubles an
// element (real and imaginary part) and their 8-bit picture: the values they
// show are worked out from the two arrays as they are drawn (ft_data.h).

#include <string>

struct GpuDeviceTable;

// What a transform of nx x ny takes beside its arrays (TransformFtData):
// the FFT's float copies and device buffers (16 bytes an element) and the
// plans it makes for that size on `table`'s devices (FftPlanBytes), the
// GPU DFT's (32), each with the host fast path's scratch
// (HostFftScratchBytes), or the general-size FFT's workspaces.
unsigned long long TransformWorkBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table);
// An FT window of nx x ny: its two arrays and its picture.
unsigned long long FtWindowBytes(int nx, int ny);

// FT/IFT of a picture or of an FT window: the new window and its transform.
unsigned long long FtTransformBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table);
// Mask Apply: the masked window (its two arrays summed in place, its
// picture) and the CTF table.
unsigned long long MaskApplyBytes(int nx, int ny);
// P.S.C/B: the table of the picture's parts still to draw again after a
// step, and the picture when it has not been made yet.
unsigned long long ContrastBrightnessBytes(int nx, int ny, bool pictureMade);
// A.Corre.: the map's window and its transforms (one at a time).
unsigned long long AutoCorrelationBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table);
// X.Corre.: the map's window, the partner's two arrays and, for a partner
// picture, its pixels on their way to doubles; the transforms.
unsigned long long CrossCorrelationBytes(int nx, int ny, bool fftSize, const GpuDeviceTable& table);
// X.Angle-Corre. of an n x n picture: the map's window, the transforms of
// the picture and of the turned partner (two arrays each), the partner's
// bytes (its copy, the masked copy, the turned one and the two device
// buffers) and the FFT's buffers.
unsigned long long AngleCorrelationBytes(int n, bool fftSize, const GpuDeviceTable& table);
// Rotate Image: the turned pixels and the picture of the window they open.
unsigned long long RotationBytes(int width, int height);
// Sampling: the N x N picture of the sampled window.
unsigned long long SamplingBytes(int size);
// Import Image: the picture, and the decoded samples of a TIFF
// (`sampleBytes` each; 0 for a BMP, which is read straight into the picture).
unsigned long long ImportBytes(long long width, long long height, int sampleBytes);
// The BMP export of a picture: the file's bytes, made once before they are
// written.
unsigned long long BmpExportBytes(int width, int height);
// The oversampling demonstration of a w x h picture: its windows still to
// be made (`windows` of 0..3), each 2w x 2h with three arrays, its picture
// and the dialog's picture of it, and the transform of one iteration.
unsigned long long OversamplingBytes(int width, int height, int windows, const GpuDeviceTable& table);

// What the messages name: "the FT of a W x H picture" and the like.
std::string FtTransformWhat(int nx, int ny);
std::string MaskApplyWhat(int nx, int ny);
std::string ContrastBrightnessWhat(int nx, int ny);
std::string AutoCorrelationWhat(int nx, int ny);
std::string CrossCorrelationWhat(int nx, int ny);
std::string AngleCorrelationWhat(int n);
std::string RotationWhat(int width, int height);
std::string SamplingWhat(int size);
std::string ImportWhat(long long width, long long height);
std::string BmpExportWhat(int width, int height);
std::string OversamplingWhat(int width, int height);
