# Read by cpack before it installs the project into its staging folder: the
# install then fills in a program folder the user makes by unpacking the
# package (~/kestrow), not the staging folder.
set(ENV{KESTROW_PACKAGING} 1)
