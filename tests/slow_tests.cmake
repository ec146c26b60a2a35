# Run by ctest after the GoogleTest suites' tests are listed: the slowest start first, so that
# a run from a clean build folder, with no timings of its own yet, does not end waiting for
# one that started last. Costs are seconds under ThreadSanitizer, about; a name not in this
# build is passed over.
foreach(entry
    "BoundedSearch.StopsAtItsMemoryBudgetWithWhatItProved:40"
    "Files/VariantSearch.FindsWhatRunningEveryScheduleOnRealThreadsFinds/AThirdWorkerStartedByWorker2:36"
    "Documents/ShownOutput.IsWhatEachCommandPrints/docs_race_explore_md:25"
    "Files/VariantSearch.FindsWhatRunningEveryScheduleOnRealThreadsFinds/RaceDemosOwnWithTwoPasses:23"
    "DataRaceReport.EachRacesScheduleReplayedMarksTheStepThatMakesIt:20"
    "FullExploration.MakingEveryStepAgainChangesNothingFound:18"
    "DataRaceSearch.ReportsEveryFirstRaceAndNothingThatCannotRace/RaceDemoWithoutTheLockAt3Passes:17"
    "LessonsFolder/WebLesson.ReplaysAreTheCommandLinesForItsFile/LockForgotten:17"
    "WebApi.ParallelClientsAreAllServedExactly:17"
    "DataRaceSearch.EachRaceReplaysToAScheduleThatMeetsIt/RaceDemoWithoutTheLockAt3Passes:16"
    "DataRaceSearch.ReportsEveryFirstRaceAndNothingThatCannotRace/VariableHandedOverByStartAndWaitAt3Passes:16"
    "RealThreads.EveryCatalogueScheduleReplaysExactlyAsSimulated:15"
    "DataRaceSearch.EachRaceReplaysToAScheduleThatMeetsIt/VariableHandedOverByStartAndWaitAt3Passes:14"
    "DataRaceFree.ReportsNoRaceAndKeepsWhatIsPrinted/VariableHandedOverByStartAndWaitAt3Passes:14"
    "Documents/ShownOutput.IsWhatEachCommandPrints/docs_learners_guide_md:13"
    "Cases/EndlessCode.IsARunThatNeverEnds/LoopsWithoutAPlatformCall:10"
    "Cases/EndlessCode.IsARunThatNeverEnds/SpinsOnAnAtomicFlagThatNoOneSets:10")
  string(REGEX MATCH "^(.*):([0-9]+)$" matched "${entry}")
  set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST ${CMAKE_MATCH_2})
endforeach()
