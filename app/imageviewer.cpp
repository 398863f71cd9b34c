/*
 * Initializes the application, creates Form1 and runs the event loop.
 */
#include "Unit1.h"
#include "application.h"

int main(int argc, char *argv[]) {
    return TApplication::Main(argc, argv, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
