"""Times numpy's fft2 (pocketfft, one thread) of a picture of doubles.

    python3 numpy_fft2.py FILE NX NY REPETITIONS

FILE holds NX*NY little-endian doubles, row-major with x fastest (the real
parts; the imaginary parts are zero). Prints the median time of one forward
fft2 of the complex picture in milliseconds, and |F(1, 1)| as a check.
"""
import sys
import time

import numpy as np


def main():
    path, nx, ny, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    data = np.fromfile(path, dtype="<f8").reshape(ny, nx).astype(np.complex128)
    result = np.fft.fft2(data)  # warm-up (plans are cached)
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        result = np.fft.fft2(data)
        times.append((time.perf_counter() - start) * 1e3)
    times.sort()
    print(f"{times[len(times) // 2]:.6f} {abs(result[1, 1]):.12e}")


if __name__ == "__main__":
    main()
