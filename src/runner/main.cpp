#include "app_main.h"

int main(int argc, char** argv) {
    return pavlune::runApplication(argc, argv);
}
