// Stands for a header of the results.
#pragma once
