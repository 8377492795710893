#pragma once

/** Which product this binary is: "Kalmor", the VST3 plug-in, or "Kalmor Velthar", the
    standalone application.

    The layers are compiled once and shared by both editions, so the name cannot be compiled
    into them: KalmorEdition.cpp is compiled into each edition with that edition's product
    name, and into test and tool executables with the name of the edition they stand for.
*/
struct KalmorEdition
{
    /** The product's name, as hosts and the standalone's window show it. */
    static const char* productName() noexcept;

    /** True in the standalone edition, which adds the file player and export. */
    static bool isVelthar() noexcept;
};
