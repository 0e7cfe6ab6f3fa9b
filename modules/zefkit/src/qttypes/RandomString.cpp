/*
 * Builds the text by reducing each output of a Mersenne Twister to an index into a fixed alphabet.
 */
#include "qttypes/RandomString.h"

#include <random>

namespace utils {

std::string randomLatinString(unsigned int length)
{
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Leaves out the terminating zero: 62 characters, indexes 0 to 61.
    static constexpr unsigned int alphabetSize = sizeof(alphabet) - 1;

    std::random_device device;
    std::mt19937 engine(device());

    std::string result;
    result.reserve(length);
    for (unsigned int i = 0; i < length; ++i) {
        result.push_back(alphabet[engine() % alphabetSize]);
    }
    return result;
}

}  // namespace utils
