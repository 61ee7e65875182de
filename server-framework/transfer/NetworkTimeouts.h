#pragma once
// How long the network layers of the server framework wait: for a connection to be made, and for any progress of a
// request once connected (a server that stops answering mid-transfer). A dead server therefore ends in an error after
// at most these times instead of a hang. Process-wide, read at the start of every request; tests shorten them.
namespace farshore {

struct NetworkTimeouts {
    static double connect();  // seconds; 15 unless changed
    static double io();       // seconds; 30 unless changed
    static void set(double connectSeconds, double ioSeconds);
};

}  // namespace farshore
