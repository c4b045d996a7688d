# Read by ctest after the discovered tests: the archives past 1 GiB write and
# read back several gibibytes each. On a slow disk, or one that another
# process keeps busy, that takes minutes rather than seconds: they get the
# time such a disk needs, and run one at a time, so that they do not take
# the disk from each other.
foreach(shape Copied AutoVacuum Compacted)
  set_tests_properties("Paths/ArchiveSizeTest.AnArchivePastOneGibibyteIsMade/${shape}"
                       PROPERTIES TIMEOUT 1800 RESOURCE_LOCK large_archive_disk)
endforeach()
